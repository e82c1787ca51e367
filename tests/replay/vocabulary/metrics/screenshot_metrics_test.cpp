// The screenshot figures of a session, their payload, and the file that carries them over a crash.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_error.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/time/manual_clock.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay {
namespace {

using platform::Date;

// Cannot resolve the Application Support folder.
class NoApplicationSupportFileManager : public platform::FileManager {
 public:
  // Fails for Application Support alone and passes other folders to the real manager. It reports
  // the error through the pointer when the caller gave one.
  std::optional<platform::URL> urlForDirectory(platform::SearchPathDirectory directory,
                                               platform::SearchPathDomainMask domain, bool create,
                                               platform::FileError* error) override {
    if (directory != platform::SearchPathDirectory::applicationSupportDirectory) {
      return FileManager::urlForDirectory(directory, domain, create, error);
    }
    if (error) *error = platform::FileError{EACCES, "create", "Library/Application Support"};
    return std::nullopt;
  }
};

// Gives every test a fresh sandbox, a recording logger and a clock that stands still until the
// test moves it, so no metrics file or elapsed time carries over from another test.
class ScreenshotMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("ScreenshotMetrics");
    // The current logger has to be read before the recording one replaces it, so that TearDown can
    // put it back.
    previousLogger_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
    clock_->setWallTime(kStart);
  }
  void TearDown() override {
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previousLogger_);
  }

  static constexpr double kStart = 1765000000.0;

  // Asks for the folder to be created, so that writeFile can be used before a store exists. The
  // result is used without a check, so this helper suits only tests in which Application Support
  // resolves.
  std::string filePath() {
    const auto folder = platform::FileManager::defaultManager()->urlForDirectory(
        platform::SearchPathDirectory::applicationSupportDirectory,
        platform::SearchPathDomainMask::userDomainMask, true);
    return folder->path() + "/QVXSRScreenshotMetrics.json";
  }
  // Returns the raw text, so tests can check the key order and number format too, or nothing when
  // there is no file.
  std::optional<std::string> fileText(const std::shared_ptr<SRMetricsFileStore>& store) {
    store->load();  // waits for the queued writes
    const auto bytes = platform::FileManager::defaultManager()->contentsAtPath(filePath());
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }
  // The ASSERT leaves this helper only; the calling test goes on after a failed write, with the
  // failure recorded.
  void writeFile(const std::string& text) {
    ASSERT_TRUE(platform::FileManager::defaultManager()->writeData(
        filePath(), platform::Bytes(text.begin(), text.end()), true));
  }

  platform::ScopedManualClock clock_;
  std::shared_ptr<testing::RecordingLegacyLogger> logger_ =
      std::make_shared<testing::RecordingLegacyLogger>();
  std::shared_ptr<LegacyLoggerProtocol> previousLogger_;
};

// The duration runs from the session start to the last screenshot and is not a sum over
// screenshots: 4.2599 s gives 4259 ms, truncated. The sizes do add up, 1000 and 2500 to 3500.
TEST_F(ScreenshotMetricsTest, ThePayloadCountsSizesAndTimesTheLastScreenshot) {
  auto store = std::make_shared<SRMetricsFileStore>();
  SRScreenshotMetricsAccumulator metrics(store);
  metrics.startSession(Date(kStart));
  clock_->setWallTime(kStart + 1.5);
  metrics.recordScreenshot(1000);
  clock_->setWallTime(kStart + 4.2599);
  metrics.recordScreenshot(2500);
  // The comparison is on text, so the order of the keys counts. The session start is stored in
  // seconds since the reference date, not since 1970.
  EXPECT_EQ(fileText(store),
            std::optional<std::string>(
                R"({"screenshotsCount":2,"totalSizeBytes":3500,"lastType":"",)"
                R"("sessionStartInterval":)" +
                nlohmann::json(Date(kStart).timeIntervalSinceReferenceDate()).dump() +
                R"(,"accumulatedDurationMs":4259})"));

  // The payload uses other key names than the file: "totalSizeBytes" becomes "screenshotsSize" and
  // "lastType" becomes "recordingAlgorithm". Taking it also resets the figures, so a second call
  // gives nothing.
  EXPECT_EQ(metrics.takePayload("native"),
            std::optional<std::string>(R"({"screenshotsCount":2,"screenshotsSize":3500,)"
                                       R"("recordingAlgorithm":"","sessionDuration":4259,)"
                                       R"("platform":"native"})"));
  EXPECT_EQ(fileText(store), std::nullopt) << "the file goes with the payload";
  EXPECT_EQ(metrics.takePayload("native"), std::nullopt);
}

// The clock moves to 100 s before the session start, which would give -100000 ms; the duration
// must stop at 0.
TEST_F(ScreenshotMetricsTest, AClockSetBackGivesNoNegativeDuration) {
  SRScreenshotMetricsAccumulator metrics;
  metrics.startSession(Date(kStart));
  clock_->setWallTime(kStart - 100);
  metrics.recordScreenshot(10);
  // The tests hold this lock around the getters and the algorithm setter, but call
  // recordScreenshot and takePayload without it.
  std::lock_guard guard(metrics.lock());
  EXPECT_EQ(metrics.accumulatedDurationMs(), 0);
}

// A take with no screenshot must not end the session: the one recorded 2 s after the start still
// gives 2000 ms.
TEST_F(ScreenshotMetricsTest, APayloadWithoutScreenshotsKeepsTheSessionStart) {
  SRScreenshotMetricsAccumulator metrics;
  metrics.startSession(Date(kStart));
  EXPECT_EQ(metrics.takePayload("native"), std::nullopt);
  clock_->setWallTime(kStart + 2);
  metrics.recordScreenshot(5);
  {
    // The block ends the lock before takePayload is called below.
    std::lock_guard guard(metrics.lock());
    metrics.setRecordingAlgorithm("event");
  }
  const auto payload = nlohmann::json::parse(*metrics.takePayload("flutter"));
  EXPECT_EQ(payload["sessionDuration"], 2000);
  EXPECT_EQ(payload["recordingAlgorithm"], "event");
  EXPECT_EQ(payload["platform"], "flutter");
}

// Restoring needs a screenshot count above zero and a session start. A missing or null duration
// counts as 0 and unknown keys are ignored. Only the row with a zero start loses its file at this
// point; a zero count or a wrongly typed field leaves the file in place.
TEST_F(ScreenshotMetricsTest, RestoringFollowsTheStoredFigures) {
  struct Row {
    const char* name;
    std::string file;
    bool restored;
    // Whether the file is still there once the accumulator has been built, before a payload is
    // taken.
    bool fileKept;
  };
  const std::string start = R"("sessionStartInterval":700000000.0)";
  for (const Row& row : {
           Row{"no screenshot", R"({"screenshotsCount":0,"totalSizeBytes":0,"lastType":"",)" + start + "}",
               false, true},
           Row{"no session start",
               R"({"screenshotsCount":3,"totalSizeBytes":9,"lastType":"","sessionStartInterval":0})",
               false, false},
           Row{"no duration", R"({"screenshotsCount":3,"totalSizeBytes":9,"lastType":"uichange",)" + start + "}",
               true, true},
           Row{"null duration",
               R"({"screenshotsCount":3,"totalSizeBytes":9,"lastType":"uichange",)" + start +
                   R"(,"accumulatedDurationMs":null,"other":1})",
               true, true},
           Row{"wrong type", R"({"screenshotsCount":"3","totalSizeBytes":9,"lastType":"",)" + start + "}",
               false, true},
       }) {
    SCOPED_TRACE(row.name);
    // The file must be in place before the accumulator is built, because that is when the figures
    // are restored.
    writeFile(row.file);
    auto store = std::make_shared<SRMetricsFileStore>();
    SRScreenshotMetricsAccumulator metrics(store);
    // Reading through fileText first waits for a removal that the restore may have queued.
    EXPECT_EQ(fileText(store).has_value(), row.fileKept);
    const auto payload = metrics.takePayload("react_native");
    // An ASSERT here ends the whole test, so the rows after a failing one do not run.
    ASSERT_EQ(payload.has_value(), row.restored);
    if (row.restored) {
      EXPECT_EQ(*payload, R"({"screenshotsCount":3,"screenshotsSize":9,"recordingAlgorithm":)"
                          R"("uichange","sessionDuration":0,"platform":"react_native"})");
      std::lock_guard guard(metrics.lock());
      // Taking the payload also clears the restored session start.
      EXPECT_EQ(metrics.sessionStartDate(), std::nullopt);
    }
    (void)store->load();  // the clear the payload queued runs before the next row's file
    // Rows that restore nothing can leave their file behind, so it is removed here in any case.
    platform::FileManager::defaultManager()->removeItemAtPath(filePath());
  }
}

// No startSession call is made, so the count, start and algorithm can come only from the file.
// "lastType" returns as the recording algorithm.
TEST_F(ScreenshotMetricsTest, RestoredFiguresKeepTheirStartDate) {
  writeFile(R"({"screenshotsCount":3,"totalSizeBytes":9,"lastType":"event","sessionStartInterval":700000000.0})");
  SRScreenshotMetricsAccumulator metrics(std::make_shared<SRMetricsFileStore>());
  std::lock_guard guard(metrics.lock());
  EXPECT_EQ(metrics.screenshotCount(), 3);
  EXPECT_EQ(metrics.sessionStartDate(), Date::withTimeIntervalSinceReferenceDate(700000000.0));
  EXPECT_EQ(metrics.recordingAlgorithm(), std::optional<std::string>("event"));
}

// Application Support a link to a folder outside the app's home holding a snapshot file: the
// store reads nothing through the link, and neither the skipped read nor a clear deletes the file.
TEST_F(ScreenshotMetricsTest, ALinkedApplicationSupportKeepsTheSnapshotItLeadsTo) {
  const std::string outside = platform::AppSandbox::deviceRoot() + "/outside";
  // A snapshot with a count and a start, so an empty load cannot be put down to its content.
  const std::string snapshot =
      R"({"screenshotsCount":3,"totalSizeBytes":9,"lastType":"event","sessionStartInterval":700000000.0})";
  std::filesystem::create_directories(outside);
  std::ofstream(outside + "/QVXSRScreenshotMetrics.json", std::ios::binary) << snapshot;
  const std::string folder = platform::AppSandbox::applicationSupportDirectory();
  // The real folder has to go first, because a link cannot be created under a name that exists.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory_symlink(outside, folder);

  auto store = std::make_shared<SRMetricsFileStore>();
  EXPECT_EQ(store->load(), std::nullopt);
  // The clear is queued, so without the load after it the check below could run before the clear
  // had its chance to delete.
  store->clear();
  (void)store->load();  // after the queued clear

  std::ifstream in(outside + "/QVXSRScreenshotMetrics.json", std::ios::binary);
  // A deleted file would read as empty text and fail the comparison as well.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), snapshot);
}

// Metrics calls must still work when the folder cannot be resolved; the figures then stay in
// memory.
TEST_F(ScreenshotMetricsTest, WithoutApplicationSupportNothingIsWrittenAnywhere) {
  auto store = std::make_shared<SRMetricsFileStore>(
      std::make_shared<NoApplicationSupportFileManager>());
  // Checked before an accumulator exists, so the message comes from building the store.
  EXPECT_EQ(logger_->count("SRMetricsFileStore: failed to resolve Application Support directory "
                           "\u2014 metrics will not be persisted: "),
            1u);
  EXPECT_EQ(store->fileURL(), std::nullopt);
  SRScreenshotMetricsAccumulator metrics(store);
  metrics.startSession(Date(kStart));
  metrics.recordScreenshot(10);
  EXPECT_EQ(store->load(), std::nullopt);
  std::vector<std::string> found;
  auto walk = platform::FileManager::defaultManager()->enumeratorAtPath(
      platform::AppSandbox::homeDirectory());
  ASSERT_TRUE(walk);
  // Matches the name anywhere in the path, so a file in any subfolder of the home, or one with
  // something added to its name, is found too.
  while (const auto path = walk->nextPath()) {
    if (path->find("QVXSRScreenshotMetrics.json") != std::string::npos) found.push_back(*path);
  }
  EXPECT_TRUE(found.empty());
  // A bare name is looked up from the current directory, where a path built without a folder would
  // end up.
  EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(
      "QVXSRScreenshotMetrics.json"));
}

// Screenshots are recorded and payloads taken at the same time, and none may be lost or counted
// twice: 8 threads with 1000 screenshots of 3 bytes make 8000 screenshots and 24000 bytes in
// total.
TEST_F(ScreenshotMetricsTest, ConcurrentScreenshotsEachLandInExactlyOnePayload) {
  auto store = std::make_shared<SRMetricsFileStore>();
  SRScreenshotMetricsAccumulator metrics(store);
  metrics.startSession(Date(kStart));
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&metrics] {
      for (int i = 0; i < kPerThread; ++i) metrics.recordScreenshot(3);
    });
  }
  std::int64_t counted = 0;
  std::int64_t bytes = 0;
  // Payloads taken while the threads record; after the first one the session has no start, so
  // the later ones give nothing and the rest is counted on.
  for (int i = 0; i < 200; ++i) {
    // An early take may find no screenshot yet; it gives nothing and keeps the session start, so a
    // later one can still succeed.
    if (const auto payload = metrics.takePayload("native")) {
      const auto json = nlohmann::json::parse(*payload);
      counted += json["screenshotsCount"].get<std::int64_t>();
      bytes += json["screenshotsSize"].get<std::int64_t>();
    }
  }
  for (auto& thread : threads) thread.join();
  std::int64_t remaining = 0;
  {
    std::lock_guard guard(metrics.lock());
    remaining = metrics.screenshotCount();
    // Read under the same lock as the count, after the threads have ended. If the payload held
    // 1200 screenshots, 3600 bytes, the accumulator must still hold 20400.
    EXPECT_EQ(bytes + metrics.totalSizeBytes(), 3 * kThreads * kPerThread);
  }
  EXPECT_EQ(counted + remaining, kThreads * kPerThread);
  // Loading waits for the queued writes, so this is the final state of the file. It must match the
  // last count in memory, which fails if an older snapshot is written after a newer one.
  const auto last = store->load();
  if (remaining > 0) {
    ASSERT_TRUE(last);
    EXPECT_EQ(last->screenshotsCount, remaining);
  } else {
    // With nothing left over, either no file or a snapshot with a zero count is accepted.
    EXPECT_TRUE(!last || last->screenshotsCount == 0);
  }
}

}  // namespace
}  // namespace qvx::replay
