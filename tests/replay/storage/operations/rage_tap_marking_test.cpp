// Marking the stored touches of a rage tap by their platform time stamps, on the real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/rage_taps_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/upload/errors/rage_tap_handler.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "tests/replay/storage/operations/event_operations_fixture.h"

namespace qvx::replay::event_operations_test {
namespace {

// Saves touches through the event factory, runs the marking over the same store, and reads the
// rows back to see which carry the mark. The helpers follow that path in order: store, mark, read.
// They rely on an operation being finished when its start returns, because the results are
// collected in local variables. The tests look at exact matching, the handler that receives
// reported stamps, a store that is not loaded, and marking while a worker saves.
class RageTapMarkingTest : public EventOperationsTest {
 protected:
  // Stores one touch per time stamp; answers them in that order.
  std::vector<std::shared_ptr<TouchEvent>> storeTouches(const std::vector<double>& stamps) {
    std::vector<std::shared_ptr<TouchEvent>> touches;
    EventList events;
    for (double stamp : stamps) {
      // Only the stamp differs between the touches, so it alone decides which of them a marking
      // can pick out.
      auto touch = std::make_shared<TouchEvent>(0.1, 1, 2, stamp, false);
      touch->setSession(session_);
      touches.push_back(touch);
      events.push_back(touch);
    }
    const auto saved = run([&](auto onSuccess, auto onError) {
      return eventFactory(client())->makeOperation(
          EventOperationType::saveEvents(events, onSuccess, onError));
    });
    // The whole batch is one operation, so one success is expected however many touches it holds.
    EXPECT_EQ(saved.successes, 1);
    return touches;
  }
  // Runs the marking on `client`; answers the number of error closure calls.
  int mark(const std::shared_ptr<DBClient>& client, std::vector<double> stamps) {
    // The error closure writes to a local counter by reference. This is sound only while the
    // marking ends inside the start call; an operation that finished later would write to a dead
    // variable.
    RageTapsOperationFactory factory(eventFactory(client), queries_);
    int errors = 0;
    factory.makeOperation(RageTapsOperationType::markTouchesAsHidden(
                              std::move(stamps), [&](const ReplayError&) { ++errors; }))
        ->start();
    return errors;
  }
  // The stored touches' marks by identifier.
  std::map<std::string, bool> storedMarks() {
    // Two touches with the same identifier would fall into one entry, so the size checks in the
    // tests also prove that the identifiers differ. Events that are not touches are left out.
    std::map<std::string, bool> marks;
    for (const auto& event : storedEvents(client())) {
      if (auto touch = std::dynamic_pointer_cast<TouchEvent>(event)) {
        marks[touch->identifier()] = touch->belongsToRageTap();
      }
    }
    return marks;
  }
};

TEST_F(RageTapMarkingTest, MarksExactlyTheStoredTouchesWithTheGivenTimestamps) {
  const double sum = 0.1 + 0.2;  // 0.30000000000000004
  // The last stamp lies one millionth above the first, so a comparison with a tolerance would mark
  // it by mistake. The third has a large whole part and six decimals, which must survive storing
  // unchanged.
  const auto touches = storeTouches({12.5, sum, 1712345678.123456, 12.500001});

  // The double nearest to 0.3 is not the computed sum, so it must miss that row. A marking that
  // finds nothing is no error, hence the 0.
  EXPECT_EQ(mark(client(), {7.25, 0.3}), 0);  // matches nothing
  for (const auto& [id, marked] : storedMarks()) EXPECT_FALSE(marked) << id;

  EXPECT_EQ(mark(client(), {12.5, sum, 1712345678.123456}), 0);
  const auto marks = storedMarks();
  // The size is asserted first because looking up a missing key with at throws.
  ASSERT_EQ(marks.size(), 4u);
  EXPECT_TRUE(marks.at(touches[0]->identifier()));
  EXPECT_TRUE(marks.at(touches[1]->identifier()));
  EXPECT_TRUE(marks.at(touches[2]->identifier()));
  EXPECT_FALSE(marks.at(touches[3]->identifier()));
  // Only the rows changed, not the session's events.
  for (const auto& touch : touches) EXPECT_FALSE(touch->belongsToRageTap());
}

TEST_F(RageTapMarkingTest, TheHandlerMarksTheReportedTouchesInlineOnTheDeliveringThread) {
  const auto touches = storeTouches({3.25, 4.5, 6.75});
  RageTapHandler handler(std::make_shared<RageTapsOperationFactory>(eventFactory(client()), queries_));
  // Three time stamps, two of them stored; an entry that is no number is skipped.
  handler.rageTapDetected(
      platform::ValueArray{platform::Value(3.25), platform::Value(99.0), platform::Value(6.75),
                           platform::Value("4.5")});
  // Done when the call returns: no worker, no main-queue turn.
  const auto marks = storedMarks();
  EXPECT_TRUE(marks.at(touches[0]->identifier()));
  // The text "4.5" looks like this touch's stamp, so the missing mark shows that strings are not
  // turned into numbers.
  EXPECT_FALSE(marks.at(touches[1]->identifier()));
  EXPECT_TRUE(marks.at(touches[2]->identifier()));

  // A store that never loaded: one SEVERE line in Operations, nothing thrown.
  RageTapHandler broken(std::make_shared<RageTapsOperationFactory>(eventFactory(unloadedClient()),
                                                                   queries_));
  // Drops what the first handler and the saves may have logged, so the count below belongs to the
  // broken store alone.
  logger_->clear();
  broken.rageTapDetected(platform::ValueArray{platform::Value(3.25)});
  std::vector<std::string> handlerLines;
  for (const auto& line : severeLines()) {
    // A search from the end limited to position 0 is a test for the prefix. Other severe lines are
    // passed over, so only the handler's own message is counted.
    if (line.message.rfind("Error marking touches in rage tap: ", 0) == 0) {
      EXPECT_EQ(line.category, static_cast<std::int64_t>(LogCategory::operations));
      handlerLines.push_back(line.message);
    }
  }
  EXPECT_EQ(handlerLines.size(), 1u);
}

TEST_F(RageTapMarkingTest, AStoreThatNeverLoadedIsReportedOnce) {
  EXPECT_EQ(mark(unloadedClient(), {12.5}), 1);
}

TEST_F(RageTapMarkingTest, MarkingBesideTheWorkersSavesLosesNoRow) {
  // The marked stamps are 1 to 3, while the saves below use 100 to 139, so no marking can hit a
  // touch that the worker is adding.
  const auto marked = storeTouches({1, 2, 3});
  Worker worker;
  constexpr int kSaves = 40;
  std::vector<std::string> savedIds;
  for (int i = 0; i < kSaves; ++i) {
    auto touch = std::make_shared<TouchEvent>(0.1, i, i, 100 + i, false);
    touch->setSession(session_);
    savedIds.push_back(touch->identifier());
    worker.addOperation(eventFactory(client())->makeOperation(
        EventOperationType::save(touch, nullptr, [](const ReplayError& error) {
          ADD_FAILURE() << error.description();
        })));
  }
  // A plain int is enough: only the second thread changes it, and it is read after the join.
  int errors = 0;
  std::thread handler([&] {
    // From the second round on the touches are already marked, so repeating a marking must not
    // report an error either.
    for (int i = 0; i < 10; ++i) errors += mark(client(), {1, 2, 3});
  });
  handler.join();
  // Both the thread and the worker's queue must be done before the rows are read, or saves still
  // waiting would look like lost ones.
  worker.pendingOperations()->waitUntilAllOperationsAreFinished();

  EXPECT_EQ(errors, 0);
  const auto marks = storedMarks();
  // That is 3 + 40 = 43 rows. A save overwritten by a marking running at the same time would lower
  // the number.
  EXPECT_EQ(marks.size(), 3u + kSaves);
  for (const auto& touch : marked) EXPECT_TRUE(marks.at(touch->identifier()));
  for (const auto& id : savedIds) {
    // Stops with the identifier of the lost row before at could throw on it.
    ASSERT_TRUE(marks.count(id)) << id;
    EXPECT_FALSE(marks.at(id));
  }
}

}  // namespace
}  // namespace qvx::replay::event_operations_test
