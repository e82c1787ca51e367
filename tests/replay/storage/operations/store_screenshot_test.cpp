// Storing a tracked event's screenshot: the write, the freeing of space when the folder is full,
// the single retry, and the errors and replay log lines of a final failure.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/operations/store_screenshot_operation.h"
#include "tests/replay/storage/operations/storage_upkeep_fixture.h"

namespace qvx::replay::upkeep_test {
namespace {

// What a store handed to its closures.
struct StoreOutcome {
  // Both closures add to this count, so 1 means that exactly one of them ran, and ran once.
  int calls = 0;
  std::optional<std::string> stored;
  std::vector<ReplayError> errors;
  // Keeps the order of the errors, which the tests below rely on.
  std::vector<std::int64_t> codes() const {
    std::vector<std::int64_t> out;
    for (const auto& error : errors) out.push_back(error.code());
    return out;
  }
};

// Answers "fits" to every freeing request and counts the writes it builds.
class AlwaysFitsFactory : public LocalStorageOperationFactory {
 public:
  using LocalStorageOperationFactory::LocalStorageOperationFactory;

  // The storing operation asks the factory that built it for its writes and freeings, so this
  // override sees those inner requests too. The store request itself passes through to the base.
  std::shared_ptr<AsyncOperation> makeOperation(LocalStorageOperationType kind) override {
    if (auto* freeing = std::get_if<LocalStorageOperationType::FreeUpSpace>(&kind.value())) {
      ++freeings;
      // The fit check serves as a ready-made operation that calls back once. Its own verdict is
      // ignored, and the closure is copied into the lambda because `kind` is gone when this
      // function returns.
      return std::make_shared<CheckScreenshotCanFitOperation>(
          nullptr, platform::Bytes{},
          [onResult = freeing->onResult](bool) { onResult(true, false); });
    }
    if (std::holds_alternative<LocalStorageOperationType::Write>(kind.value())) ++writes;
    // The writes are real, so a full folder still refuses them.
    return LocalStorageOperationFactory::makeOperation(std::move(kind));
  }
  int writes = 0;
  int freeings = 0;
};

class StoreScreenshotTest : public StorageUpkeepTest {
 protected:
  void SetUp() override {
    StorageUpkeepTest::SetUp();
    // The replay log lines of a failed store are filed under the current session, hence the "A_2 "
    // prefix in the checks below.
    current_->setCurrentSession(current);
  }

  StoreOutcome storeImage(const platform::Bytes& image,
                          std::shared_ptr<LocalStorageOperationFactory> factory = nullptr) {
    // The closures hold references to this local, so the store must report before start() returns;
    // a later answer would write to a variable that no longer exists.
    StoreOutcome outcome;
    (factory ? factory : localStorageFactory_)
        ->makeOperation(LocalStorageOperationType::storeScreenshot(
            image, CommonCryptoWrapper::md5(image),
            [&](const std::string& id) {
              ++outcome.calls;
              outcome.stored = id;
            },
            [&](const std::vector<ReplayError>& errors) {
              ++outcome.calls;
              outcome.errors = errors;
            }))
        ->start();
    return outcome;
  }

  // Fills the folder with five images of `session`, tracked.
  void fillWith(const std::shared_ptr<Session>& session) {
    // Five seeds give five different files, and 5 x 4096 = 20480 bytes is exactly the fixture's
    // limit of 20 KiB.
    for (std::uint32_t i = 0; i < 5; ++i) trackTouch(session, upkeepImage(4096, 100 + i));
    ASSERT_EQ(LocalStorageManager::folderSizeInBytes(), 20480.0);
    logger_->clear();
  }

  const std::string fullText = "Purge error while storing screenshot: Cannot write file as it "
                               "doesn't fit in the folder";
  // Tests that fill the folder for ("A", 1) create data of another session, which may be
  // discarded; filling it for this one leaves nothing to discard.
  std::shared_ptr<Session> current = makeSession("A", 2);
};

TEST_F(StoreScreenshotTest, AnImageAlreadyStoredSucceedsQuietly) {
  const auto image = upkeepImage(4096, 1);
  // Written straight to the store, so the storing operation finds the identifier already present.
  store_->writeScreenshot(CommonCryptoWrapper::md5(image), image);
  logger_->clear();
  const auto outcome = storeImage(image);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.stored, CommonCryptoWrapper::md5(image));
  EXPECT_TRUE(logger_->messages().empty());
  EXPECT_TRUE(storedLogLines().empty());
  EXPECT_TRUE(metrics_->sizes().empty());
}

TEST_F(StoreScreenshotTest, FreeingSpaceMakesRoomAndTheImageIsReportedOnce) {
  fillWith(makeSession("A", 1));
  const auto image = upkeepImage(4096, 1);
  const auto outcome = storeImage(image);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.stored, CommonCryptoWrapper::md5(image));
  EXPECT_TRUE(store_->screenshotExists(CommonCryptoWrapper::md5(image)));
  // Freeing removed all five older images, not just the one that would have made enough room.
  EXPECT_EQ(filesOnDisk().size(), 1u);
}

TEST_F(StoreScreenshotTest, NothingToFreeReportsTheFullFolder) {
  // Files that belong to no stored session fill the folder.
  for (std::uint32_t i = 0; i < 5; ++i) {
    // These seeds differ from those of fillWith and of the new image, so none of the files share
    // an identifier.
    const auto stray = upkeepImage(4096, 200 + i);
    store_->writeScreenshot(CommonCryptoWrapper::md5(stray), stray);
  }
  const auto outcome = storeImage(upkeepImage(4096, 1));
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.codes(), std::vector<std::int64_t>{LocalStorageManagerError::folderLimitReached});
  EXPECT_EQ(storedLogLines(), std::vector<std::string>{"A_2 " + fullText});
}

TEST_F(StoreScreenshotTest, AStoppedSessionGivesTwoErrorsAndTwoLines) {
  // The images belong to the session being recorded, so freeing cannot discard them and stops the
  // session instead. That adds a second error and a second log line after the ones for the full
  // folder.
  fillWith(current);
  const auto outcome = storeImage(upkeepImage(4096, 1));
  EXPECT_EQ(outcome.codes(),
            (std::vector<std::int64_t>{LocalStorageManagerError::folderLimitReached,
                                       LocalStorageManagerError::currentSessionHasBeenStopped}));
  EXPECT_EQ(storedLogLines(),
            (std::vector<std::string>{
                "A_2 " + fullText,
                "A_2 Current screenshot does NOT fit in the available local space even after "
                "removing discardable data. Due to that fact, current recording session has been "
                "stopped"}));
}

TEST_F(StoreScreenshotTest, AFailedFreeingPutsTheFullFolderFirst) {
  fillWith(makeSession("A", 1));
  // Only the counting of references is replaced, so the first write is refused as usual and the
  // freeing then fails with two errors.
  auto factory = std::make_shared<LocalStorageOperationFactory>(
      store_, current_, std::make_shared<FailingImageIdsFactory>(), sessionFactory_, eventFactory_,
      screenshotJobFactory_, reasons_, logManager_);
  const auto outcome = storeImage(upkeepImage(4096, 1), factory);
  // The refused write gives one error and the freeing two. The check also guards the indexing
  // below.
  ASSERT_EQ(outcome.errors.size(), 3u);
  EXPECT_EQ(outcome.errors[0].code(), LocalStorageManagerError::folderLimitReached);
  EXPECT_EQ(outcome.errors[1].description(), "first");
  EXPECT_EQ(outcome.errors[2].description(), "second");
  // The errors of the freeing reach the caller but add no log line of their own.
  EXPECT_EQ(storedLogLines(), std::vector<std::string>{"A_2 " + fullText});
}

TEST_F(StoreScreenshotTest, AWriteRefusedAfterFitsIsTriedOnlyTwice) {
  fillWith(makeSession("A", 1));
  auto factory = std::make_shared<AlwaysFitsFactory>(store_, current_, imageIds_, sessionFactory_,
                                                     eventFactory_, screenshotJobFactory_,
                                                     reasons_, logManager_);
  const auto outcome = storeImage(upkeepImage(4096, 1), factory);
  // The freeing claims success without deleting anything, so the sequence is write, freeing,
  // write. The second refusal is final: it is reported once and no further freeing is requested.
  EXPECT_EQ(factory->writes, 2);
  EXPECT_EQ(factory->freeings, 1);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.codes(), std::vector<std::int64_t>{LocalStorageManagerError::folderLimitReached});
  EXPECT_EQ(storedLogLines(), std::vector<std::string>{"A_2 " + fullText});
}

}  // namespace
}  // namespace qvx::replay::upkeep_test
