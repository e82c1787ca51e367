/*
 * Checks that the replay's base folder is created privately under application support, that
 * creating it again is harmless, and that a file in its place is reported as an error. Creation
 * also excludes the folder from backup, and the last test follows that step through its log lines.
 * Each test starts in a fresh sandbox, so none sees a folder made by another.
 */
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay {
namespace {

class SessionReplayDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::AppSandbox::setUpFresh("ReplayDirectoryApp"); }

  // Spells the path out independently of the function under test, so a changed folder name fails
  // here. Existing installations would otherwise look for their data in a different place.
  static std::string expectedPath() {
    return platform::AppSandbox::applicationSupportDirectory() + "/QuorvaneSessionReplay2";
  }
};

TEST_F(SessionReplayDirectoryTest, CreatesTheFolderOnceAndKeepsItOutOfBackups) {
  const auto url = getSessionReplayBaseDirectoryURL();
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path(), expectedPath());

  const auto& fileManager = platform::FileManager::defaultManager();
  // The second pass finds the folder already present and must succeed with the same mode and
  // backup flag.
  for (int pass = 0; pass < 2; ++pass) {
    platform::FileError error;
    ASSERT_TRUE(createSessionReplayBaseDirectoryIfNeeded(&error)) << error.description();
    bool isDirectory = false;
    EXPECT_TRUE(fileManager->fileExistsAtPath(expectedPath(), &isDirectory));
    EXPECT_TRUE(isDirectory);
    EXPECT_EQ(fileManager->attributesOfItemAtPath(expectedPath())->posixPermissions, 0700u);
    EXPECT_TRUE(fileManager->isExcludedFromBackup(expectedPath()));
  }
}

TEST_F(SessionReplayDirectoryTest, AFileInThePlaceOfTheFolderIsAnError) {
  const auto& fileManager = platform::FileManager::defaultManager();
  ASSERT_TRUE(fileManager->writeString(expectedPath(), "not a folder", false));

  platform::FileError error;
  EXPECT_FALSE(createSessionReplayBaseDirectoryIfNeeded(&error));
  EXPECT_EQ(error.code, EEXIST);
  EXPECT_EQ(error.path, expectedPath());
  // The error argument is optional; without it the failure shows in the return value alone.
  EXPECT_FALSE(createSessionReplayBaseDirectoryIfNeeded());
}

TEST_F(SessionReplayDirectoryTest, BackupExclusionLogsItsOutcomeAndNeverFails) {
  auto logger = std::make_shared<testing::RecordingLegacyLogger>();
  const auto previous = qvx::Assembly::shared().getLegacyLogger();
  qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger);

  ASSERT_TRUE(createSessionReplayBaseDirectoryIfNeeded());
  EXPECT_EQ(logger->messages(),
            std::vector<std::string>{expectedPath() + " excluded from iCloud backup."});
  EXPECT_EQ(logger->records().back().level, static_cast<std::int64_t>(LogLevel::all));
  // Without this, the comparison below would also see the line logged by the creation.
  logger->clear();
  // A missing path ends in a warning and not an exception, so callers need not guard this call.
  excludeFromBackup(platform::URL::fileURLWithPath(expectedPath() + "/missing"));
  EXPECT_EQ(logger->messages(),
            std::vector<std::string>{
                expectedPath() + "/missing does not exist, cannot exclude from iCloud backup."});
  EXPECT_EQ(logger->records().back().level, static_cast<std::int64_t>(LogLevel::warning));
  EXPECT_EQ(logger->records().back().category,
            static_cast<std::int64_t>(LogCategory::replayPersistence));

  qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previous);
}

}  // namespace
}  // namespace qvx::replay
