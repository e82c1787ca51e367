// The operations on the screenshot folder: one write, the purge of unreferenced files and the
// removal of every file, over a real folder in the sandbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/file_manager.h"
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/storage/files/common_crypto_wrapper.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/files/session_replay_directory.h"
#include "replay/QuorvaneSessionReplay/storage/image_id_operations_factory.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay::operations_test {
namespace {

// Byte i is seed + 7 * i modulo 256, so seed 3 gives 3, 10, 17 and so on. The same size and seed
// give the same bytes, and therefore the same MD5 identifier. The tests vary the seed or the size
// to get files with different names.
platform::Bytes folderBytes(std::size_t size, std::uint8_t seed) {
  platform::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// Answers the count of references it was given, or fails with the errors it was given.
class CannedCountsOperation : public AsyncOperation {
 public:
  // An empty `counts` selects the failure answer. An empty map inside the optional is still a
  // success, namely that nothing is referenced.
  CannedCountsOperation(std::optional<ImageIdCounts> counts, std::vector<ReplayError> errors,
                        ImageIdOperationsType kind)
      : counts_(std::move(counts)), errors_(std::move(errors)), kind_(std::move(kind)) {}

 protected:
  // Finishes before it calls a closure, the same order the tests demand of the real operations.
  // Just one closure runs, and it runs inside start().
  void execute() override {
    finish();
    // Accepts the GetAll kind alone. std::get throws for any other alternative, so a request for a
    // single image's count would surface as an exception.
    auto& work = std::get<ImageIdOperationsType::GetAll>(kind_.value());
    if (counts_) {
      work.onSuccess(*counts_);
    } else {
      work.onErrors(errors_);
    }
  }

 private:
  std::optional<ImageIdCounts> counts_;
  std::vector<ReplayError> errors_;
  ImageIdOperationsType kind_;
};

// An identifier factory whose count is fixed by the test.
class CannedImageIdFactory : public ImageIdOperationsFactory {
 public:
  // The base class gets null collaborators because makeOperation is overridden below and answers
  // from the fields of this class.
  CannedImageIdFactory() : ImageIdOperationsFactory(nullptr, nullptr, nullptr) {}
  // Copies `counts` and `errors` into the operation as they stand now. A test may change the
  // fields between two purges, and the change affects only operations built afterwards.
  std::shared_ptr<AsyncOperation> makeOperation(ImageIdOperationsType kind) override {
    ++built;
    return std::make_shared<CannedCountsOperation>(counts, errors, std::move(kind));
  }
  // Starts as a present but empty map, so without further setup a purge sees every file as
  // unreferenced. Reset it to make the operation fail with `errors`.
  std::optional<ImageIdCounts> counts = ImageIdCounts{};
  std::vector<ReplayError> errors;
  int built = 0;
};

// The store, except that listing, or removing one name, fails with a permission error.
class RefusingLocalStorage : public LocalStorageProtocol {
 public:
  explicit RefusingLocalStorage(std::shared_ptr<LocalStorageManager> store)
      : store_(std::move(store)) {}
  // Throws before the wrapped store is asked, so a refused listing leaves the folder untouched.
  std::vector<std::string> getAllScreenshotIdentifiers() override {
    if (refuseListing) throw ReplayError("Refusal", EACCES, "listing refused");
    return store_->getAllScreenshotIdentifiers();
  }
  // Refuses by exact name. Other identifiers go to the real store, whose return value is passed on
  // unchanged, so a purge can fail on one file and still remove the rest.
  double removeScreenshot(const std::string& identifier) override {
    if (identifier == refusedName) throw ReplayError("Refusal", EACCES, "removal refused");
    return store_->removeScreenshot(identifier);
  }
  bool screenshotExists(const std::string& identifier) override {
    return store_->screenshotExists(identifier);
  }
  bool refuseListing = false;
  std::string refusedName;

 private:
  std::shared_ptr<LocalStorageManager> store_;
};

// What an operation handed to its closures.
struct FolderOutcome {
  // Counts success and error closures together, so a value of 1 shows that exactly one of them
  // ran, once.
  int calls = 0;
  // Stays true when no closure ran at all, so it means something only next to a check of `calls`.
  bool finishedFirst = true;
  // Unset until a purge succeeds, which keeps a missing answer apart from a purge that freed 0.0.
  std::optional<double> freed;
  std::optional<std::string> written;
  std::vector<ReplayError> errors;
};

// Each test gets a fresh sandbox, a real store and a factory whose reference counts come from
// `counts_`. The logger is registered process-wide, so the fixture has to put the earlier one
// back.
class ScreenshotFolderOperationsTest : public ::testing::Test {
 protected:
  // The order matters: the sandbox must exist before the base directory is created in it, and the
  // directory before the store is used. The recording logger is registered before the store is
  // made.
  void SetUp() override {
    platform::AppSandbox::setUpFresh("ScreenshotFolderOperations");
    // Read before the recording logger replaces it, and before the first assertion that can end
    // SetUp early. GoogleTest still runs TearDown after such a failure, and TearDown needs this
    // value.
    previous_ = qvx::Assembly::shared().getLegacyLogger();
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
    ASSERT_TRUE(createSessionReplayBaseDirectoryIfNeeded());
    store_ = LocalStorageManager::make(controller_->currentConfiguration());
    folder_ = LocalStorageManager::screenshotsFolderURL()->path();
    // Only the store and the canned counts are supplied. That is enough for the write, purge and
    // remove-all operations used here; a test of another kind may need some of the null
    // collaborators.
    factory_ = std::make_shared<LocalStorageOperationFactory>(store_, nullptr, counts_, nullptr,
                                                              nullptr, nullptr, nullptr, nullptr);
    // Drops whatever the setup logged, since tests below compare the exact number of lines.
    logger_->clear();
  }
  void TearDown() override {
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(previous_);
  }

  // Runs the operation of the case with closures that record into the outcome.
  template <class MakeKind>
  FolderOutcome run(MakeKind makeKind, std::shared_ptr<LocalStorageOperationFactory> factory = {}) {
    // The closures keep references to this local and to `operation`, so the operation has to
    // complete inside start(). A closure that ran after run() returned would touch dead objects.
    FolderOutcome outcome;
    // Declared ahead of `note`, which reads it by reference. It is assigned before start(), so it
    // is set by the time a closure asks whether the operation has finished.
    std::shared_ptr<AsyncOperation> operation;
    auto note = [&] {
      ++outcome.calls;
      // Once false it stays false, so a later call in the right order cannot hide an earlier one
      // that came before finish().
      outcome.finishedFirst = outcome.finishedFirst && operation->isFinished();
    };
    operation = (factory ? factory : factory_)->makeOperation(makeKind(note, outcome));
    operation->start();
    return outcome;
  }
  // The identifier is the MD5 of the data, so writing equal bytes twice addresses the same file.
  // The closures copy `note` but refer to the outcome that run() returns.
  FolderOutcome write(const platform::Bytes& data) {
    return run([&](auto note, FolderOutcome& outcome) {
      return LocalStorageOperationType::write(
          data, CommonCryptoWrapper::md5(data),
          [note, &outcome](const std::string& id) {
            note();
            outcome.written = id;
          },
          [note, &outcome](const ReplayError& error) {
            note();
            // A write reports a single error, which is appended here; the other operations report
            // a whole list, which replaces the vector.
            outcome.errors.push_back(error);
          });
    });
  }
  FolderOutcome purge(std::shared_ptr<LocalStorageOperationFactory> factory = {}) {
    return run(
        [&](auto note, FolderOutcome& outcome) {
          return LocalStorageOperationType::purgeScreenshots(
              [note, &outcome](double freed) {
                note();
                outcome.freed = freed;
              },
              [note, &outcome](const std::vector<ReplayError>& errors) {
                note();
                outcome.errors = errors;
              });
        },
        std::move(factory));
  }
  // Success carries no value, so it shows up as one call with an empty error list.
  FolderOutcome removeAll() {
    return run([&](auto note, FolderOutcome& outcome) {
      return LocalStorageOperationType::removeAll(
          [note] { note(); },
          [note, &outcome](const std::vector<ReplayError>& errors) {
            note();
            outcome.errors = errors;
          });
    });
  }
  // Writes straight through the store, without an operation. The file therefore counts in the
  // store's running total, unlike one placed in the folder through the file manager. Returns the
  // identifier, which is also the file's name in listings.
  std::string put(std::size_t size, std::uint8_t seed) {
    const auto data = folderBytes(size, seed);
    store_->writeScreenshot(CommonCryptoWrapper::md5(data), data);
    return CommonCryptoWrapper::md5(data);
  }
  // A set, so that comparisons do not depend on the order in which the folder is listed.
  std::set<std::string> files() {
    const auto names = store_->getAllScreenshotIdentifiers();
    return {names.begin(), names.end()};
  }

  std::shared_ptr<ConfigurationController> controller_ =
      std::make_shared<ConfigurationController>(nullptr);
  std::shared_ptr<testing::RecordingLegacyLogger> logger_ =
      std::make_shared<testing::RecordingLegacyLogger>();
  std::shared_ptr<LegacyLoggerProtocol> previous_;
  std::shared_ptr<LocalStorageManager> store_;
  // Shared with `factory_`, so a test changes what the next purge sees by assigning to its fields.
  std::shared_ptr<CannedImageIdFactory> counts_ = std::make_shared<CannedImageIdFactory>();
  std::shared_ptr<LocalStorageOperationFactory> factory_;
  std::string folder_;
};

// Equal bytes are written twice. The first write logs one line and the second logs none, yet both
// succeed with the same identifier.
TEST_F(ScreenshotFolderOperationsTest, AWriteLogsTheIdentifierAndCountAndARepeatIsASilentSuccess) {
  const auto data = folderBytes(2048, 3);
  const auto id = CommonCryptoWrapper::md5(data);
  const auto first = write(data);
  EXPECT_EQ(first.calls, 1);
  EXPECT_TRUE(first.finishedFirst);
  EXPECT_EQ(first.written, id);
  const auto lines = logger_->lines();
  ASSERT_EQ(lines.size(), 1u);
  // The size follows the identifier with no separator, so the text ends in the 32 hexadecimal
  // digits of the MD5, then 2048 and the closing parenthesis.
  EXPECT_EQ(lines[0].message, "Data write (" + id + "2048)");
  EXPECT_EQ(lines[0].level, static_cast<std::int64_t>(LogLevel::all));
  EXPECT_EQ(lines[0].category, static_cast<std::int64_t>(LogCategory::replayPersistence));
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 2048.0);

  // Without this the line of the first write would still be there and the check for silence would
  // fail.
  logger_->clear();
  const auto again = write(data);
  EXPECT_EQ(again.calls, 1);
  EXPECT_EQ(again.written, id);
  EXPECT_TRUE(again.errors.empty());
  EXPECT_TRUE(logger_->lines().empty());
  // Still 2048 and not 4096: the repeated write is not added to the total a second time.
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 2048.0);
}

// The folder starts empty, so these 10,240,001 bytes exceed the limit by themselves. The error
// closure is the one that runs, and neither a file nor a log line is left behind.
TEST_F(ScreenshotFolderOperationsTest, AWriteOverTheLimitReportsItAndWritesNothing) {
  const auto huge = folderBytes(10'240'001, 5);
  const auto outcome = write(huge);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_TRUE(outcome.finishedFirst);
  EXPECT_FALSE(outcome.written);
  ASSERT_EQ(outcome.errors.size(), 1u);
  EXPECT_TRUE(outcome.errors[0].is(LocalStorageManagerError::kName,
                                    LocalStorageManagerError::folderLimitReached));
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(logger_->lines().empty());
}

// Three purges run in sequence over one folder, each starting from what the last one left: some
// files referenced, then none referenced, then nothing to remove.
TEST_F(ScreenshotFolderOperationsTest, PurgeRemovesOnlyUnreferencedFilesAndReportsTheKiBFreed) {
  const auto kept = put(4096, 1);
  put(2048, 2);
  put(1024, 3);
  // Being listed is what protects a file. The second key names no file on disk, and the purge must
  // accept that without reporting an error.
  counts_->counts = ImageIdCounts{{kept, 2}, {"no-such-file", 1}};

  const auto outcome = purge();
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_TRUE(outcome.finishedFirst);
  // The two unreferenced files hold 2048 + 1024 = 3072 bytes, and 3072 / 1024 = 3.0 KiB.
  EXPECT_EQ(outcome.freed, 3.0);
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_EQ(files(), std::set<std::string>{kept});
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 4096.0);

  // Nothing referenced: every entry goes, whatever its name. The stray file was never counted in
  // the store's running total, so it frees nothing by that total.
  ASSERT_TRUE(platform::FileManager::defaultManager()->writeData(folder_ + "/stray.txt",
                                                                 folderBytes(10, 9), true));
  counts_->counts = ImageIdCounts{};
  const auto everything = purge();
  // The kept file's 4096 bytes make 4.0 KiB. The ten stray bytes do not show in the figure
  // although that file is removed too.
  EXPECT_EQ(everything.freed, 4.0);
  EXPECT_TRUE(files().empty());

  // An empty folder frees nothing.
  const auto empty = purge();
  // Having nothing to remove still counts as a success and calls the closure once.
  EXPECT_EQ(empty.calls, 1);
  EXPECT_EQ(empty.freed, 0.0);
}

// One failing removal must not stop the purge. The files of 2048 and 512 bytes go, the refused one
// stays, and the error closure replaces the success closure even though something was freed.
TEST_F(ScreenshotFolderOperationsTest, AFileThatCannotBeRemovedIsReportedAloneWhileTheOthersGo) {
  put(2048, 1);
  const auto refused = put(1024, 2);
  put(512, 3);
  auto refusing = std::make_shared<RefusingLocalStorage>(store_);
  refusing->refusedName = refused;
  int calls = 0;
  // Built directly, because the fixture's factory holds the plain store. `counts_` still has its
  // empty default map, so all three files are candidates for removal.
  auto operation = std::make_shared<PurgeScreenshotsOperation>(
      refusing, counts_, [](double) { FAIL() << "the KiB freed are not reported"; },
      [&](const std::vector<ReplayError>& errors) {
        ++calls;
        // A fatal assertion in a lambda leaves only the lambda. It keeps errors[0] from being read
        // on an empty list, and the test then goes on after start().
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].description(), "removal refused");
      });
  operation->start();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(operation->isFinished());
  // Lists through the plain store, so the wrapper's refusals play no part in the check.
  EXPECT_EQ(files(), std::set<std::string>{refused});
}

// A purge that lacks either input must not guess. Treating a failed count as an empty one would
// make every file look unreferenced and delete them all.
TEST_F(ScreenshotFolderOperationsTest, WhenReferencesOrTheListingCannotBeReadNothingIsRemoved) {
  const auto a = put(2048, 1);
  const auto b = put(1024, 2);
  const std::set<std::string> all{a, b};

  // Each case breaks one of the two inputs and lists the error descriptions expected, in order.
  struct Case {
    const char* name;
    bool countsFail;
    bool listingFails;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the references cannot be read", true, false, {"first", "second"}},
      {"the folder cannot be listed", false, true, {"listing refused"}},
  };
  // Both cases share the two files stored above. That works because neither case may remove
  // anything, which is checked at the end of each pass.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    auto refusing = std::make_shared<RefusingLocalStorage>(store_);
    refusing->refuseListing = test.listingFails;
    auto counts = std::make_shared<CannedImageIdFactory>();
    if (test.countsFail) {
      // Emptying the optional is what makes the canned operation fail. Two errors are given to
      // show that the purge passes on the whole list, not just the first.
      counts->counts.reset();
      counts->errors = {ReplayError("Read", 1, "first"), ReplayError("Read", 2, "second")};
    }
    int calls = 0;
    std::vector<std::string> reported;
    // Declared separately so that the closure can refer to it. Capturing by reference also keeps
    // the operation from owning itself through its own closure.
    std::shared_ptr<PurgeScreenshotsOperation> operation;
    // The success closure counts as well, so an unwanted success would show up as a wrong call
    // count or an empty `reported`.
    operation = std::make_shared<PurgeScreenshotsOperation>(
        refusing, counts, [&](double) { ++calls; },
        [&](const std::vector<ReplayError>& errors) {
          ++calls;
          EXPECT_TRUE(operation->isFinished());
          for (const auto& error : errors) reported.push_back(error.description());
        });
    operation->start();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(reported, test.expected);
    EXPECT_EQ(files(), all);
  }
}

// Covers both ends of remove-all: files present, then the folder itself gone.
TEST_F(ScreenshotFolderOperationsTest, RemoveAllEmptiesTheFolderOrReportsTheOneErrorWhenItIsMissing) {
  put(2048, 1);
  const auto removed = removeAll();
  EXPECT_EQ(removed.calls, 1);
  EXPECT_TRUE(removed.finishedFirst);
  EXPECT_TRUE(removed.errors.empty());
  EXPECT_TRUE(files().empty());
  // The total falls back to zero along with the files, so later writes are not measured against
  // bytes that no longer exist.
  EXPECT_EQ(LocalStorageManager::folderSizeInBytes(), 0.0);

  // Removes the folder and not just its contents, so the next remove-all fails on the file system.
  ASSERT_TRUE(platform::FileManager::defaultManager()->removeItemAtPath(folder_));
  const auto missing = removeAll();
  EXPECT_EQ(missing.calls, 1);
  EXPECT_TRUE(missing.finishedFirst);
  ASSERT_EQ(missing.errors.size(), 1u);
  // The platform's own error travels inside the reported one, so the underlying cause is not lost.
  EXPECT_TRUE(missing.errors[0].platformError().has_value());
  // The failed removal does not create the folder again.
  EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(folder_));
}

}  // namespace
}  // namespace qvx::replay::operations_test
