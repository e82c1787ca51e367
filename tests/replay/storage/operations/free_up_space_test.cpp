// Freeing room in the screenshot folder: the staged deletion of whole sessions with their reason
// beacons, end to end through tracking and case by case, over the real store and folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/threads/operation_queue.h"
#include "platform/foundation/threads/run_loop.h"
#include "replay/QuorvaneSessionReplay/storage/operations/free_up_space_operation.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "tests/replay/storage/operations/storage_upkeep_fixture.h"

namespace qvx::replay::upkeep_test {
namespace {

constexpr std::size_t kImageBytes = 4096;

// How a free-space run ended.
struct FreeUpOutcome {
  int calls = 0;
  std::optional<std::pair<bool, bool>> result;
  std::vector<ReplayError> errors;
};

class FreeUpSpaceTest : public StorageUpkeepTest {
 protected:
  // Fills the fixture: one image each for S1 (A,1), S3 (B,2), a crashed D (B,1), a partly sent
  // P (A,3) and the current C (A,2), in that order: 20 KiB, the whole folder.
  void fillFixture() {
    s1_ = makeSession("A", 1);
    s3_ = makeSession("B", 2);
    d_ = makeSession("B", 1);
    d_->setDidCrash(true);
    p_ = makeSession("A", 3);
    p_->setPartiallySent(true);
    c_ = makeSession("A", 2);
    current_->setCurrentSession(c_);
    for (const auto& session : {s1_, s3_, d_, p_, c_}) trackTouch(session, nextImage());
    ASSERT_EQ(filesOnDisk().size(), 5u);
    ASSERT_EQ(LocalStorageManager::folderSizeInBytes(), 20480.0);
    logger_->clear();
  }
  platform::Bytes nextImage() { return upkeepImage(kImageBytes, ++seed_); }

  void expectDiskMatchesTotal() {
    EXPECT_EQ(static_cast<double>(bytesOnDisk()), LocalStorageManager::folderSizeInBytes());
    EXPECT_LE(bytesOnDisk(), 20480u);
  }

  FreeUpOutcome freeUpSpace(std::size_t imageBytes,
                            std::shared_ptr<LocalStorageOperationFactory> factory = nullptr) {
    FreeUpOutcome outcome;
    (factory ? factory : localStorageFactory_)
        ->makeOperation(LocalStorageOperationType::freeUpSpace(
            upkeepImage(imageBytes, 999),
            [&](bool fits, bool stopped) {
              ++outcome.calls;
              outcome.result = std::make_pair(fits, stopped);
            },
            [&](const std::vector<ReplayError>& errors) {
              ++outcome.calls;
              outcome.errors = errors;
            }))
        ->start();
    return outcome;
  }

  std::uint32_t seed_ = 0;
  std::shared_ptr<Session> s1_, s3_, d_, p_, c_;
};

TEST_F(FreeUpSpaceTest, DiskStaysBoundedEndToEndThroughTracking) {
  fillFixture();

  // A new image for C: stage 1 deletes S1 and S3 after their beacons, in store order.
  const auto first = trackTouch(c_, nextImage());
  EXPECT_EQ(reasons_->visitTexts(), (std::vector<std::string>{"A_1", "B_2"}));
  EXPECT_EQ(storedVisits(), (std::vector<std::string>{"B_1", "A_3", "A_2"}));
  EXPECT_EQ(logger_->count("Free Up Space operation finished (8.0KB deleted)"), 1u);
  EXPECT_EQ(logger_->count("Full Storage RFNSR for session VisitId(visitorId: \"A\", sessionId: 1, "
                           "sessionSeq: -1) was sent"),
            1u);
  ASSERT_TRUE(first->uiMetadata());
  EXPECT_TRUE(first->uiMetadata()->screenshotId);
  EXPECT_EQ(first->uiMetadata()->screenshotSize, 4.0);
  expectDiskMatchesTotal();

  // Keep tracking into C until stage 1 finds nothing: stage 2 then sends C's beacon, deletes C and
  // drops the event.
  std::shared_ptr<Event> dropped;
  for (int i = 0; i < 4 && !dropped; ++i) {
    logger_->clear();
    auto event = trackTouch(c_, nextImage());
    expectDiskMatchesTotal();
    if (logger_->count("Errors saving screenshot: ") != 0) dropped = event;
  }
  ASSERT_TRUE(dropped);
  EXPECT_EQ(reasons_->visitTexts().back(), "A_2");
  EXPECT_EQ(logger_->count("Errors saving screenshot: [LocalStorageManagerError(code: 1), "
                           "LocalStorageManagerError(code: 3)]"),
            1u);
  EXPECT_EQ(logger_->count("Save event operation failed due to error: "), 2u);
  const auto cEvents = c_->events();
  EXPECT_EQ(std::count(cEvents.begin(), cEvents.end(), dropped), 0);
  EXPECT_EQ(storedVisits(), (std::vector<std::string>{"B_1", "A_3"}));
  EXPECT_EQ(current_->currentSession(), c_);
  platform::drainMainQueue();
  EXPECT_EQ(current_->currentSession(), nullptr);

  // With C cleared, fill the folder with images of D: the next run finds nothing in stage 1,
  // passes stage 2 and deletes P in stage 3; D is never deleted.
  while (LocalStorageManager::folderSizeInBytes() + kImageBytes <= 20480.0) {
    trackTouch(d_, nextImage());
    expectDiskMatchesTotal();
  }
  logger_->clear();
  const auto beaconsBefore = reasons_->calls().size();
  const auto last = trackTouch(d_, nextImage());
  const auto beacons = reasons_->visitTexts();
  EXPECT_EQ(std::vector<std::string>(beacons.begin() + static_cast<long>(beaconsBefore), beacons.end()),
            std::vector<std::string>{"A_3"});
  EXPECT_EQ(storedVisits(), std::vector<std::string>{"B_1"});
  ASSERT_TRUE(last->uiMetadata());
  EXPECT_TRUE(last->uiMetadata()->screenshotId);
  EXPECT_TRUE(store_->screenshotExists(*last->uiMetadata()->screenshotId));
  expectDiskMatchesTotal();
}

TEST_F(FreeUpSpaceTest, OutcomesCaseByCase) {
  // No session stored at all: (false, false), no beacon, no fit test.
  auto outcome = freeUpSpace(kImageBytes);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.result, std::make_pair(false, false));
  EXPECT_TRUE(reasons_->calls().empty());

  // Exactly filling the limit fits without deleting anything (the only session is current).
  auto s = makeSession("A", 1);
  current_->setCurrentSession(s);
  trackTouch(s, upkeepImage(16384, 1));
  ASSERT_EQ(LocalStorageManager::folderSizeInBytes(), 16384.0);
  logger_->clear();
  outcome = freeUpSpace(4096);
  EXPECT_EQ(outcome.result, std::make_pair(true, false));
  EXPECT_EQ(storedVisits(), std::vector<std::string>{"A_1"});
  EXPECT_EQ(logger_->count("Free Up Space operation finished (0.0KB deleted)"), 1u);
}

TEST_F(FreeUpSpaceTest, FailingBeaconsChangeNothing) {
  fillFixture();
  reasons_->failEveryCall(ReplayError("Refusal", 1, "refused"));
  const auto outcome = freeUpSpace(kImageBytes);
  EXPECT_EQ(outcome.result, std::make_pair(true, false));
  EXPECT_EQ(storedVisits(), (std::vector<std::string>{"B_1", "A_3", "A_2"}));
  EXPECT_EQ(logger_->count("failed with error: refused"), 2u);
  EXPECT_EQ(logger_->count("Free Up Space operation finished (8.0KB deleted)"), 1u);
}

TEST_F(FreeUpSpaceTest, StagesOneAndTwoAddUpAndANewCurrentSessionSurvives) {
  fillFixture();
  // An image of 12 KiB: stage 1 frees 8 KiB (not enough), stage 2 deletes C (4 KiB more).
  const auto outcome = freeUpSpace(12288);
  EXPECT_EQ(outcome.result, std::make_pair(false, true));
  EXPECT_EQ(logger_->count("Free Up Space operation finished (12.0KB deleted)"), 1u);
  EXPECT_EQ(reasons_->visitTexts(), (std::vector<std::string>{"A_1", "B_2", "A_2"}));
  // A session that became current before the main queue ran is not cleared.
  auto next = makeSession("A", 4);
  current_->setCurrentSession(next);
  platform::drainMainQueue();
  EXPECT_EQ(current_->currentSession(), next);
}

TEST_F(FreeUpSpaceTest, WithoutACurrentSessionAFullFolderStillReportsAStop) {
  fillFixture();
  current_->clearCurrentSession();
  // Everything deletable goes (S1, S3 and C in stage 1, P in stage 3); 24 KiB can never fit.
  const auto outcome = freeUpSpace(24576);
  EXPECT_EQ(outcome.result, std::make_pair(false, true));
  EXPECT_EQ(storedVisits(), std::vector<std::string>{"B_1"});
  platform::drainMainQueue();
  EXPECT_EQ(current_->currentSession(), nullptr);
}

TEST_F(FreeUpSpaceTest, ACleanUpThatFailsReportsEveryErrorAndNoFinishedLine) {
  fillFixture();
  // The purge cannot read the references to the files: it reports two errors.
  auto failingIds = std::make_shared<FailingImageIdsFactory>();
  auto factory = std::make_shared<LocalStorageOperationFactory>(
      store_, current_, failingIds, sessionFactory_, eventFactory_, screenshotJobFactory_,
      reasons_, logManager_);
  const auto outcome = freeUpSpace(kImageBytes, factory);
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_FALSE(outcome.result);
  ASSERT_EQ(outcome.errors.size(), 2u);
  EXPECT_EQ(outcome.errors[0].description(), "first");
  EXPECT_EQ(outcome.errors[1].description(), "second");
  EXPECT_EQ(logger_->count("Failed to clean session due to: "), 2u);
  EXPECT_EQ(logger_->count("Free Up Space operation finished"), 0u);
  // The run ended after stage 1: the current session is untouched.
  EXPECT_EQ(reasons_->visitTexts(), (std::vector<std::string>{"A_1", "B_2"}));
}

TEST_F(FreeUpSpaceTest, SlowBeaconsHoldTheWorkerUntilTheChainEnds) {
  fillFixture();
  reasons_->holdSends(6.0);
  auto worker = std::make_shared<Worker>();
  FreeUpOutcome outcome;
  std::atomic<int> handlerCalls{0};
  platform::DispatchSemaphore ended(0);
  auto freeing = localStorageFactory_->makeOperation(LocalStorageOperationType::freeUpSpace(
      upkeepImage(kImageBytes, 999),
      [&](bool fits, bool stopped) {
        outcome.result = std::make_pair(fits, stopped);
        ++handlerCalls;
        ended.signal();
      },
      [&](const std::vector<ReplayError>&) {
        ++handlerCalls;
        ended.signal();
      }));
  std::atomic<bool> nextRan{false};
  std::atomic<bool> nextRanBeforeEnd{false};
  auto next = platform::BlockOperation::make([&] {
    nextRanBeforeEnd = handlerCalls.load() == 0;
    nextRan = true;
  });
  worker->addOperation(freeing);
  worker->addOperation(next);
  // Two held sends of 6 s each: the run's 5 s time-out passes while the first is held.
  reasons_->holdStarted().wait();
  platform::RunLoop::main().runFor(6.0);
  EXPECT_EQ(logger_->count(" timeout reached"), 1u);
  reasons_->holdStarted().wait();
  EXPECT_FALSE(nextRan.load());
  platform::RunLoop::main().runFor(6.0);
  ended.wait();
  worker->pendingOperations()->waitUntilAllOperationsAreFinished();
  EXPECT_EQ(handlerCalls.load(), 1);
  EXPECT_EQ(outcome.result, std::make_pair(true, false));
  EXPECT_EQ(logger_->count(" timeout reached"), 1u);
  EXPECT_TRUE(nextRan.load());
  EXPECT_FALSE(nextRanBeforeEnd.load());
}

}  // namespace
}  // namespace qvx::replay::upkeep_test
