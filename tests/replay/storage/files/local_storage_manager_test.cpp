/*
 * Exercises the on-disk screenshot store end to end against a fresh app sandbox: creation,
 * writing, listing, removal, size accounting and handling of symbolic links. Images are generated
 * byte patterns filed under their MD5, so an identifier is both the store's key and the file's
 * name. The folder total and the limit are read through static calls, so they outlive a single
 * store object; making a store measures the folder, which is why tests that plant files do so
 * before calling the factory helper. Two helpers turn thrown errors into codes, keeping platform
 * errors apart from the store's own. A recording logger stands in for the shared one during each
 * test.
 */
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/storage/files/common_crypto_wrapper.h"
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay {
namespace local_storage_manager_test {

// Fills the buffer with a repeatable pattern, wrapping modulo 256: seed 1 gives 1, 32, 63 and so
// on. A different seed or size gives different content, and so a different identifier, which tests
// holding several images at once depend on.
platform::Bytes bytesOfSize(std::size_t size, std::uint8_t seed = 1) {
  platform::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31);
  return bytes;
}

// Uses the same hash wrapper as the production code, so the result can serve directly as an
// identifier and as the expected file name in the folder.
std::string md5Of(const platform::Bytes& bytes) {
  return CommonCryptoWrapper::md5(bytes);
}

// Uses lstat so that a link would be described itself rather than its target. The mask drops the
// file type bits and keeps the permissions, so a private folder compares as 0700. If the call
// fails, the zeroed struct makes the result 0 and the failure is recorded without ending the test,
// since a function returning a value cannot use ASSERT.
std::uint32_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The code of the platform error a call threw (0 when it threw something else or nothing).
template <typename Call>
std::int64_t platformErrorCode(Call call) {
  // Only ReplayError is caught here; an exception of another type passes through the helper and
  // fails the test. A store error also yields 0, so a test expecting ENOENT cannot be satisfied by
  // a refusal from the store itself.
  try {
    call();
  } catch (const ReplayError& error) {
    return error.platformError() ? error.code() : 0;
  }
  return 0;
}

// Matches on the enum name before looking at the code, because codes of different error enums may
// coincide. Returning nullopt for success and for foreign errors keeps them distinct from a store
// case whose code is 0.
template <typename Call>
std::optional<std::int64_t> storeErrorCase(Call call) {
  try {
    call();
  } catch (const ReplayError& error) {
    if (error.enumName() == LocalStorageManagerError::kName) return error.code();
  }
  return std::nullopt;
}

// Gives each test its own sandbox, configuration controller and recording logger. The base
// directory exists when a test starts, but the screenshots folder does not until a store is made
// or the test creates it.
class LocalStorageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("ScreenshotStoreApp");
    // Saved before the replacement is registered, so that TearDown can put the shared logger back.
    // It is also set before the ASSERT below, because TearDown still runs when SetUp fails.
    previous_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
    ASSERT_TRUE(createSessionReplayBaseDirectoryIfNeeded());
    folder_ = LocalStorageManager::screenshotsFolderURL()->path();
  }
  void TearDown() override {
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previous_);
  }

  // Each call builds a new store on the same configuration, which measures whatever already lies
  // in the folder.
  std::shared_ptr<LocalStorageManager> makeStore() {
    return LocalStorageManager::make(controller_->currentConfiguration());
  }
  // The ASSERT returns from this helper only; a failed write marks the test as failed, but the
  // caller carries on with its next line.
  static void writeFile(const std::string& path, const platform::Bytes& bytes) {
    ASSERT_TRUE(platform::FileManager::defaultManager()->writeData(path, bytes, true));
  }

  std::string folder_;
  std::shared_ptr<ConfigurationController> controller_ =
      std::make_shared<ConfigurationController>(nullptr);
  std::shared_ptr<testing::RecordingLegacyLogger> logger_ =
      std::make_shared<testing::RecordingLegacyLogger>();
  std::shared_ptr<LegacyLoggerProtocol> previous_;
};

TEST_F(LocalStorageManagerTest, IdentifiersAreLowerCaseMD5Hex) {
  const std::string abc = "abc";
  // The digest of empty input is a well-known value, so this also shows that an empty buffer is
  // hashed and not rejected.
  EXPECT_EQ(CommonCryptoWrapper::md5({}), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(
      CommonCryptoWrapper::md5({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
      "900150983cd24fb0d6963f7d28e17f72");
  // Sixteen digest bytes at two hex digits each make 32 characters, whatever the input size.
  EXPECT_EQ(md5Of(bytesOfSize(61440)).size(), 32u);
}

TEST_F(LocalStorageManagerTest, CreationMakesAPrivateFolderAndRegistersAsDelegate) {
  // Pins the starting point: without it, the checks below could pass on a folder that was there
  // before the store was made.
  ASSERT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(folder_));
  auto store = makeStore();
  EXPECT_TRUE(platform::FileManager::defaultManager()->fileExistsAtPath(folder_));
  EXPECT_EQ(modeOf(folder_), 0700u);
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 0.0);
  EXPECT_EQ(LocalStorageManager::folderLimitInKb(), 10000.0);
  const auto delegates = controller_->currentConfiguration().delegates();
  ASSERT_EQ(delegates.size(), 1u);
  // The cast converts to the delegate interface first, so both sides are pointers of the same type
  // even if that base sits at an offset inside the store object.
  EXPECT_EQ(delegates[0].get(), static_cast<CurrentConfigurationDelegateProtocol*>(store.get()));
}

TEST_F(LocalStorageManagerTest, WritesStoreExactBytesPrivatelyAndAddExactlyTheirSize) {
  auto store = makeStore();
  const auto image = bytesOfSize(61440);
  const std::string id = md5Of(image);
  EXPECT_FALSE(store->screenshotExists(id));
  store->writeScreenshot(id, image);
  EXPECT_TRUE(store->screenshotExists(id));
  // The folder was empty, so the total must equal the image's 61440 bytes exactly, not a figure
  // rounded up to disk blocks.
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 61440.0);
  EXPECT_EQ(platform::FileManager::defaultManager()->contentsAtPath(folder_ + "/" + id), image);
  EXPECT_EQ(modeOf(folder_ + "/" + id), 0600u);
  EXPECT_EQ(store->getAllScreenshotIdentifiers(), std::vector<std::string>{id});
}

TEST_F(LocalStorageManagerTest, TheLimitCountsTheNewImageAndEqualityFits) {
  // A stray file brings the measured total to 10 239 000 bytes: 1000 bytes below 10000 KiB.
  ASSERT_TRUE(platform::FileManager::defaultManager()->createDirectoryAtPath(folder_, true));
  // Written before the store is made, because creation is what measures the folder; the total then
  // includes a file the store never wrote.
  writeFile(folder_ + "/stray", bytesOfSize(10'239'000));
  auto store = makeStore();
  ASSERT_EQ(LocalStorageManager::folderSizeInBytes(), 10'239'000.0);

  // One byte too many: 10 239 000 + 1001 = 10 240 001, against a limit of 10000 * 1024 = 10 240
  // 000. The image of 1000 bytes below lands exactly on the limit and is accepted.
  const auto tooBig = bytesOfSize(1001);
  EXPECT_EQ(storeErrorCase([&] { store->writeScreenshot(md5Of(tooBig), tooBig); }),
            LocalStorageManagerError::folderLimitReached);
  EXPECT_FALSE(store->screenshotExists(md5Of(tooBig)));
  const auto justFits = bytesOfSize(1000);
  store->writeScreenshot(md5Of(justFits), justFits);
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 10'240'000.0);
  // Full now, yet the same bytes again are refused as already there, before the limit is asked.
  EXPECT_EQ(storeErrorCase([&] { store->writeScreenshot(md5Of(justFits), justFits); }),
            LocalStorageManagerError::alreadyExists);
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 10'240'000.0);
  EXPECT_FALSE(LocalStorageManager::canFit(1));
  // Zero bytes fit even in a full folder, since the total stays equal to the limit and does not
  // pass it.
  EXPECT_TRUE(LocalStorageManager::canFit(0));
}

TEST_F(LocalStorageManagerTest, AnImageOverTheWholeLimitIsRefusedOnAnEmptyFolder) {
  auto store = makeStore();
  EXPECT_TRUE(LocalStorageManager::canFit(10'240'000));
  // Ordered comparisons with NaN are false, so a check written as "total + size > limit" would let
  // it in. Keep the condition in the form that refuses it.
  EXPECT_FALSE(LocalStorageManager::canFit(std::numeric_limits<double>::quiet_NaN()));
  const auto huge = bytesOfSize(10'240'001);
  EXPECT_EQ(storeErrorCase([&] { store->writeScreenshot(md5Of(huge), huge); }),
            LocalStorageManagerError::folderLimitReached);
  EXPECT_TRUE(store->getAllScreenshotIdentifiers().empty());
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 0.0);
}

TEST_F(LocalStorageManagerTest, RemovalMeasuresAgainAndLogsTheNewSize) {
  auto store = makeStore();
  const auto only = bytesOfSize(2048);
  store->writeScreenshot(md5Of(only), only);
  // The return value is the removed size in KiB, 2048 / 1024 = 2.0, while the folder total and the
  // log line are in bytes.
  EXPECT_EQ(store->removeScreenshot(md5Of(only)), 2.0);
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 0.0);
  EXPECT_EQ(logger_->messages().back(),
            "Image \"" + md5Of(only) + "\" removed -> Screenshot folder size: 0.0 Bytes");
  EXPECT_EQ(logger_->records().back().category,
            static_cast<std::int64_t>(LogCategory::replayPersistence));

  // The two images differ in size and seed, so they get separate identifiers. Removing the
  // 1024-byte one takes the total from 41984 back to 40960 and must leave the other counted.
  const auto kept = bytesOfSize(40960, 7);
  const auto gone = bytesOfSize(1024, 9);
  store->writeScreenshot(md5Of(kept), kept);
  store->writeScreenshot(md5Of(gone), gone);
  EXPECT_EQ(store->removeScreenshot(md5Of(gone)), 1.0);
  EXPECT_EQ(logger_->messages().back(),
            "Image \"" + md5Of(gone) + "\" removed -> Screenshot folder size: 40960.0 Bytes");

  // A missing file is the platform's error: no measurement, no line, the total as it was.
  logger_->clear();
  EXPECT_EQ(platformErrorCode([&] { store->removeScreenshot(md5Of(gone)); }), ENOENT);
  EXPECT_TRUE(logger_->messages().empty());
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 40960.0);
}

TEST_F(LocalStorageManagerTest, IdentifiersThatAreNotOneNameAreRefusedBeforeAnyFileCall) {
  auto store = makeStore();
  const std::string base = getSessionReplayBaseDirectoryURL()->path();
  writeFile(base + "/x", bytesOfSize(10));
  ASSERT_TRUE(platform::FileManager::defaultManager()->createDirectoryAtPath(folder_ + "/a", true));
  writeFile(folder_ + "/a/b", bytesOfSize(10));
  // Some of these would reach something real if joined to the folder path: a/b is the file just
  // written, and a C string call would cut the last one at its NUL and find the folder a. EINVAL
  // rather than ENOENT shows that the name itself was refused. The explicit length 3 is needed to
  // keep the NUL inside the string.
  const std::vector<std::string> refused = {
      "", ".", "..", "../x", "a/b", "/x", std::string("a\0b", 3)};
  for (const auto& id : refused) {
    EXPECT_FALSE(store->screenshotExists(id)) << id;
    EXPECT_EQ(platformErrorCode([&] { store->writeScreenshot(id, bytesOfSize(5)); }), EINVAL) << id;
    EXPECT_EQ(platformErrorCode([&] { store->removeScreenshot(id); }), EINVAL) << id;
  }
  EXPECT_TRUE(platform::FileManager::defaultManager()->fileExistsAtPath(base + "/x"));
  EXPECT_TRUE(platform::FileManager::defaultManager()->fileExistsAtPath(folder_ + "/a/b"));
  EXPECT_EQ(platform::FileManager::defaultManager()->contentsAtPath(base + "/x"), bytesOfSize(10));
  // Names the folder lists, hidden ones too, can be removed.
  writeFile(folder_ + "/.stray", bytesOfSize(3));
  // The listing covers direct entries, including the hidden file and the subfolder a, but not the
  // file b inside it. The comparison also fixes the order of the names.
  EXPECT_EQ(store->getAllScreenshotIdentifiers(), (std::vector<std::string>{".stray", "a"}));
  store->removeScreenshot(".stray");
}

TEST_F(LocalStorageManagerTest, MeasurementCountsFilesInSubfoldersButNotLinks) {
  const auto& fileManager = platform::FileManager::defaultManager();
  ASSERT_TRUE(fileManager->createDirectoryAtPath(folder_ + "/sub/deeper", true));
  writeFile(folder_ + "/top", bytesOfSize(100));
  writeFile(folder_ + "/sub/deeper/inner", bytesOfSize(20));
  const std::string outside = getSessionReplayBaseDirectoryURL()->path() + "/outside";
  ASSERT_TRUE(fileManager->createDirectoryAtPath(outside, true));
  writeFile(outside + "/big", bytesOfSize(5000));
  std::filesystem::create_symlink(outside + "/big", folder_ + "/file-link");
  std::filesystem::create_directory_symlink(outside, folder_ + "/folder-link");

  // 100 bytes at the top plus 20 two levels down give 120. The 5000-byte file is reachable through
  // both links, so following either one would show in the sum. Measured directly first, then again
  // through the creation of a store.
  EXPECT_EQ(allocatedSizeOfDirectoryAtURL(*LocalStorageManager::screenshotsFolderURL()), 120u);
  auto store = makeStore();
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 120.0);
  // A folder that does not exist measures as 0 rather than raising an error.
  EXPECT_EQ(allocatedSizeOfDirectoryAtURL(platform::URL::fileURLWithPath(folder_ + "/none")), 0u);
}

TEST_F(LocalStorageManagerTest, RemovingAllEmptiesTheFolderAndAMissingFolderStaysMissing) {
  auto store = makeStore();
  const auto image = bytesOfSize(4096);
  store->writeScreenshot(md5Of(image), image);
  store->removeAllScreenshots();
  EXPECT_TRUE(store->getAllScreenshotIdentifiers().empty());
  // The folder must still be there with its private mode after being emptied, so the write that
  // follows needs no new store.
  EXPECT_EQ(modeOf(folder_), 0700u);
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 0.0);

  store->writeScreenshot(md5Of(image), image);
  // Takes the folder away behind the store's back. Removing all then fails with ENOENT and does
  // not recreate the folder, and the total keeps its last value of 4096 because no new measurement
  // follows a failure.
  ASSERT_TRUE(platform::FileManager::defaultManager()->removeItemAtPath(folder_));
  EXPECT_EQ(platformErrorCode([&] { store->removeAllScreenshots(); }), ENOENT);
  EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(folder_));
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 4096.0);
  EXPECT_EQ(platformErrorCode([&] { store->getAllScreenshotIdentifiers(); }), ENOENT);
}

// A link planted in the folder's place while the store runs, or in a file's place, is none of the
// store's: each call removes the link itself with one warning and goes on in a folder of its own.
// What the link leads to, outside the app's home, is never read, changed or deleted.
TEST_F(LocalStorageManagerTest, EveryCallTreatsALinkAsForeignAndLeavesItsTargetAlone) {
  // One store call to run against a planted link, with the state expected afterwards. The call
  // receives the identifier of a file that really exists behind the link, so following the link
  // would give a visibly different answer from ENOENT or false.
  struct Row {
    const char* what;
    bool linkedFolder;  // else the folder is real and the image's own name is a link
    std::function<void(LocalStorageManager&, const std::string& outsideId)> call;
    bool imageStored;  // the image is the folder's one file afterwards
  };
  const auto image = bytesOfSize(300, 5);
  const Row rows[] = {
      {"list", true,
       [](LocalStorageManager& store, const std::string&) {
         EXPECT_TRUE(store.getAllScreenshotIdentifiers().empty());
       },
       false},
      {"ask whether a file exists", true,
       [](LocalStorageManager& store, const std::string& id) {
         EXPECT_FALSE(store.screenshotExists(id));
       },
       false},
      {"write", true,
       [&image](LocalStorageManager& store, const std::string&) {
         store.writeScreenshot(md5Of(image), image);
       },
       true},
      {"remove one", true,
       [](LocalStorageManager& store, const std::string& id) {
         EXPECT_EQ(platformErrorCode([&] { store.removeScreenshot(id); }), ENOENT);
       },
       false},
      {"remove all", true,
       [](LocalStorageManager& store, const std::string&) { store.removeAllScreenshots(); }, false},
      {"read", true,
       [](LocalStorageManager&, const std::string& id) {
         EXPECT_EQ(platformErrorCode([&] { LocalStorageManager::readScreenshot(id); }), ENOENT);
       },
       false},
      {"measure when made", true,
       [this](LocalStorageManager&, const std::string&) {
         makeStore();
         EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 0.0);
       },
       false},
      {"write over a link of the image's name", false,
       [&image](LocalStorageManager& store, const std::string&) {
         store.writeScreenshot(md5Of(image), image);
         EXPECT_EQ(LocalStorageManager::readScreenshot(md5Of(image)), image);
       },
       true},
  };
  const std::string outside = platform::AppSandbox::deviceRoot() + "/outside";
  const auto marker = bytesOfSize(64, 3);
  const std::string outsideId = md5Of(marker);
  const std::vector<std::string> outsideNames = {outsideId, "notes.txt"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears what the previous row left. remove_all deletes a link itself and not what it points
    // to, so this is correct even if a failed row left the link in place.
    std::filesystem::remove_all(folder_);
    std::filesystem::remove_all(outside);
    std::filesystem::create_directories(outside);
    for (const std::string& name : outsideNames) {
      std::ofstream(outside + "/" + name, std::ios::binary)
          .write(reinterpret_cast<const char*>(marker.data()),
                 static_cast<std::streamsize>(marker.size()));
    }
    // Made while the folder is still real, then the folder is swapped for a link. This order puts
    // the link in front of a running store instead of one that meets it at creation.
    auto store = makeStore();
    std::filesystem::remove_all(folder_);
    if (row.linkedFolder) {
      std::filesystem::create_directory_symlink(outside, folder_);
    } else {
      std::filesystem::create_directory(folder_);
      std::filesystem::create_symlink(outside + "/" + outsideId, folder_ + "/" + md5Of(image));
    }
    // Drops lines logged while the row was being set up, so the count below covers the call alone.
    logger_->clear();

    // An unexpected error is recorded as a failure of this row, and the remaining rows still run.
    try {
      row.call(*store, outsideId);
    } catch (const ReplayError& error) {
      ADD_FAILURE() << error.description();
    }

    EXPECT_EQ(logger_->count("is a symbolic link, not the replay's own"), 1u);
    // symlink_status does not follow links, so this holds only if the link was replaced by a real
    // folder. Plain is_directory on the path would also accept a link to a directory.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(folder_)));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, row.imageStored ? std::vector<std::string>{md5Of(image)}
                                    : std::vector<std::string>{});
    // Both outside files must still hold the marker bytes: the one whose name was passed to the
    // calls, and one with an ordinary name that a clearing of the linked folder would have
    // deleted.
    for (const std::string& name : outsideNames) {
      EXPECT_EQ(platform::FileManager::defaultManager()->contentsAtPath(outside + "/" + name),
                marker)
          << name;
    }
  }
}

}  // namespace local_storage_manager_test
}  // namespace qvx::replay
