/*
 * Checks an action's life from opening to its single end: tree size and depth limits, refused
 * openings, leaving, cancelling and discarding. Actions are opened through QVXAction's class
 * functions and ended in several ways; the tests then compare the records inserted into and
 * deleted from the database, the registrations entered and left at the send interval, the log
 * lines and the last error in the globals. One rule recurs: an action that was entered is
 * unregistered once, whichever path ended it and even when its record is dropped.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/values/format.h"
#include "tests/agent/classic/action_fixture.h"

namespace qvx::testing {
namespace {

using Ptr = QVXAction::Ptr;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class ActionsTest : public ActionTest {};

// The limit covers the whole tree, not one parent: items added below the first child count on the
// root. The root is item 1 and the first child item 2, so the loop adds 198 more to reach 200, and
// item 201 is refused.
TEST_F(ActionsTest, TreeBudgetAcceptsTwoHundredItemsAndReportsTheDroppedOnesOnce) {
  auto root = QVXAction::enterActionWithName(std::string("root"));
  ASSERT_NE(root, nullptr);
  auto first = QVXAction::enterActionWithName(std::string("child"), root);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(root->totalTreeSize(), 2);  // the first child is item 2
  for (int item = 3; item <= 200; ++item) {
    // The returned pointer is not kept, and the item counts all the same.
    ASSERT_NE(QVXAction::enterActionWithName(std::string("child"), first), nullptr) << item;
  }
  EXPECT_EQ(root->totalTreeSize(), 200);

  EXPECT_EQ(QVXAction::enterActionWithName(std::string("late"), first), nullptr);
  EXPECT_EQ(root->droppedActionsNumber(), 1);
  const auto refusal = linesWith(
      "Discarding an action with name late, exceeded parent action "
      "tree size limit.");
  ASSERT_EQ(refusal.size(), 1u);
  EXPECT_NE(refusal[0].find("WARNING"), std::string::npos) << refusal[0];

  // A full tree refuses values with the warning line and errors without it; neither is counted
  // on the root twice over.
  EXPECT_EQ(first->reportValueWithName(std::string("v"), 1.5), -1);
  EXPECT_EQ(linesWith("Discarding an action with name v,").size(), 1u);
  EXPECT_EQ(first->reportErrorWithName(std::string("e"), int32_t{3}), -1);
  EXPECT_TRUE(linesWith("Discarding an action with name e,").empty());
  // One refused action, one value and one error make three; each refusal added one, with or
  // without a warning line.
  EXPECT_EQ(root->droppedActionsNumber(), 3);

  // The drops are reported when the root is left, in a single self-monitoring event that carries
  // their total of 3.
  EXPECT_EQ(root->leaveAction(), 2);
  ASSERT_EQ(selfMonitoring_->events.size(), 1u);
  EXPECT_EQ(selfMonitoring_->events[0].first, "EventThrottlingActionTreeSizeLimit");
  EXPECT_EQ(selfMonitoring_->events[0].second,
            "The root action with id " + std::to_string(root->tagId()) +
                " has exceeded child limitation of 200, discarded 3 child events");
}

// Builds a chain one level at a time. After the loop the parent is level8 with a depth of 8, so
// level9 still fits at the maximum of 9, and level10 below it does not.
TEST_F(ActionsTest, AParentWithNineAncestorsRefusesChildren) {
  Ptr parent = QVXAction::enterActionWithName(std::string("level0"));
  for (int level = 1; level <= 8; ++level) {
    parent = QVXAction::enterActionWithName("level" + std::to_string(level), parent);
    ASSERT_NE(parent, nullptr);
  }
  EXPECT_EQ(parent->parentTreeDepth(), 8u);
  auto ninth = QVXAction::enterActionWithName(std::string("level9"), parent);
  ASSERT_NE(ninth, nullptr);
  EXPECT_EQ(ninth->getRoot()->getName(), "level0");

  const auto entered = sendInterval_->entered.size();
  EXPECT_EQ(QVXAction::enterActionWithName(std::string("level10"), ninth), nullptr);
  // Being too deep differs from having a missing or left parent, where a root action is opened in
  // place of the child.
  EXPECT_EQ(sendInterval_->entered.size(), entered);  // no root action was made instead
  EXPECT_EQ(linesWith("failed to add action 'level10' to parent 'level9' as it exceeded max "
                      "depth of 9")
                .size(),
            1u);
}

// Walks through the reasons an opening is refused or altered, and what each leaves as last error.
// An error does not always mean that no action was made: a shortened name and an unusable parent
// record one and still give an action.
TEST_F(ActionsTest, OpeningRefusalsAndTheirRecordedErrors) {
  // Capture off: nothing is made, nothing recorded.
  globals_->setCapturingStatus(false);
  EXPECT_EQ(QVXAction::enterActionWithName(std::string("a")), nullptr);
  EXPECT_EQ(linesWith("Not entering action, capturing: 0, allows actions: 1").size(), 1u);
  // Capture being off is only logged; the last error stays 0.
  EXPECT_EQ(globals_->lastErrorCode(), 0);
  globals_->setCapturingStatus(true);

  EXPECT_EQ(QVXAction::enterActionWithName(std::string("")), nullptr);
  EXPECT_EQ(globals_->lastErrorCode(), -5);
  EXPECT_EQ(globals_->lastErrorMsg(), "Invalid action name");

  // One character above the limit of 250, the shortest name that is cut.
  const std::string longName(251, 'n');
  auto cut = QVXAction::enterActionWithName(longName);
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->getName(), std::string(250, 'n'));
  EXPECT_EQ(globals_->lastErrorCode(), -9);
  EXPECT_EQ(globals_->lastErrorMsg(), "Truncated action name");

  // A missing or left parent gives a root action of the same name.
  auto left = QVXAction::enterActionWithName(std::string("old"));
  ASSERT_EQ(left->leaveAction(), 2);
  for (const Ptr& parent : {Ptr(), left}) {
    // Cleared in each round, so that the second parent cannot pass on the error the first one left
    // behind.
    globals_->updateError(0, "");
    auto root = QVXAction::enterActionWithName(std::string("orphan"), parent);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getParentAction(), nullptr);
    EXPECT_EQ(root->getName(), "orphan");
    EXPECT_EQ(globals_->lastErrorCode(), -5);
    EXPECT_EQ(globals_->lastErrorMsg(), "Invalid parent action");
  }

  // Permitted by a behaviour that sees another state, but not running: an error is recorded;
  // ending answers 1.
  auto permissive = QVXGlobals::make();
  permissive->setRunning(true);
  permissive->setCapturingStatus(true);
  // The behaviour now reads the second globals object, which runs and captures, while globals_ is
  // stopped on the next line. Without this split the opening could be turned away by the behaviour
  // before the running check is reached.
  QVXAction::setAgentBehaviour(std::make_shared<QVXAgentBehaviour>(nullptr, permissive));
  globals_->setRunning(false);
  EXPECT_EQ(QVXAction::enterActionWithName(std::string("a")), nullptr);
  EXPECT_EQ(globals_->lastErrorCode(), 1);
  EXPECT_EQ(globals_->lastErrorMsg(), "Not initialized");
  EXPECT_EQ(cut->leaveAction(), 1);
  // A refused ending leaves the action open; it is not marked as left.
  EXPECT_FALSE(cut->left());
}

// Tries each pair of leaving and cancelling. The second answer depends on how the action ended,
// not on what is tried next: -6 after a leave, -7 after a cancel.
TEST_F(ActionsTest, AnActionEndsOnceWhicheverWayItIsEnded) {
  struct Row {
    const char* name;
    // Plain function pointers are enough because the lambdas below capture nothing.
    int32_t (*first)(QVXAction&);
    int32_t (*second)(QVXAction&);
    int32_t expected;
  };
  const auto leave = [](QVXAction& a) { return a.leaveAction(); };
  const auto cancel = [](QVXAction& a) { return a.cancelActionInternal(); };
  const Row rows[] = {
      {"leave twice", leave, leave, -6},
      {"leave after cancel", cancel, leave, -7},
      {"cancel after leave", leave, cancel, -6},
      {"cancel twice", cancel, cancel, -7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto action = QVXAction::enterActionWithName(std::string(row.name));
    EXPECT_EQ(row.first(*action), 2);
    EXPECT_EQ(row.second(*action), row.expected);
    // The refused second call must not unregister the action again.
    EXPECT_EQ(sendInterval_->leftCount(action), 1);
  }
}

TEST_F(ActionsTest, LeaveActionLeavesAutomaticActionsOnlyWhenAsked) {
  auto automatic =
      QVXAction::enterInternalActionWithName(std::string("tap"), std::nullopt, false, false, 1);
  ASSERT_NE(automatic, nullptr);
  // A plain leave is refused with 1 and changes nothing; passing true in the next call is what
  // allows an automatic action to be left.
  EXPECT_EQ(automatic->leaveAction(), 1);
  EXPECT_FALSE(automatic->left());
  EXPECT_EQ(automatic->leaveActionIncludingAutoUserActions(true), 2);
  EXPECT_TRUE(automatic->left());
  // A single record shows that the refused attempt queued none.
  EXPECT_EQ(db_->insertedCopy().size(), 1u);
}

TEST_F(ActionsTest, UserActionsOlderThan540SecondsAreDroppedButStillUnregistered) {
  struct Row {
    double after;
    std::size_t queued;
  };
  // The limit is inclusive: at 540.0 seconds the record is queued, a thousandth later it is
  // dropped.
  for (const Row row : {Row{540.0, 1}, Row{540.001, 0}}) {
    SCOPED_TRACE(row.after);
    // Empties the list so that the count below belongs to this row alone.
    db_->inserted.clear();
    auto action = QVXAction::enterActionWithName(std::string("slow"));
    // Fetched before the leave, because an action whose record was dropped no longer returns one.
    const auto record = action->actionMeasurement();
    advance(row.after);
    // The answer is 2 in both rows, so a caller cannot tell from it that the record was dropped.
    EXPECT_EQ(action->leaveAction(), 2);
    EXPECT_EQ(db_->insertedCopy().size(), row.queued);
    EXPECT_EQ(sendInterval_->leftCount(action), 1);
    if (row.queued) {
      EXPECT_DOUBLE_EQ(record->duration(), row.after);
      EXPECT_EQ(record->stopTimestamp(), record->startTimestamp()->addingTimeInterval(row.after));
      EXPECT_GT(record->lifecycleSequence1(), 0u);
    } else {
      EXPECT_EQ(action->actionMeasurement(), nullptr);
    }
  }
}

// A parent ends its open children before itself, starting with the newest. Here c2 has already
// left by itself, so leaving the parent ends c3, then c1, then the parent, and c2 is not ended a
// second time.
TEST_F(ActionsTest, LeavingAParentLeavesOpenChildrenLastOpenedFirst) {
  auto parent = QVXAction::enterActionWithName(std::string("parent"));
  auto c1 = QVXAction::enterActionWithName(std::string("c1"), parent);
  auto c2 = QVXAction::enterActionWithName(std::string("c2"), parent);
  auto c3 = QVXAction::enterActionWithName(std::string("c3"), parent);
  EXPECT_EQ(c2->actionMeasurement()->enclosingTag(), parent->tagId());
  EXPECT_EQ(c2->getRealReferenceTimestamp(), sessionStart());

  advance(1);
  ASSERT_EQ(c2->leaveAction(), 2);
  advance(1);
  ASSERT_EQ(parent->leaveAction(), 2);

  EXPECT_EQ(sendInterval_->leftOrder,
            (std::vector<int32_t>{c2->tagId(), c3->tagId(), c1->tagId(), parent->tagId()}));
  EXPECT_TRUE(parent->childActions().empty());
  // This is the stop time of the children left along with the parent after two one-second steps,
  // not that of c2, which ended after the first.
  EXPECT_EQ(parent->latestChildStoptime(), now().addingTimeInterval(2));
  EXPECT_LE(*c3->actionMeasurement()->stopTimestamp(),
            *parent->actionMeasurement()->stopTimestamp());
  // Three children and the parent, one record each.
  EXPECT_EQ(db_->insertedCopy().size(), 4u);
}

// A child that cannot be left is skipped: the parent still ends with 2 and lets go of its
// children, including the one that stays open.
TEST_F(ActionsTest, AChildRefusedMidwayDoesNotHoldUpItsParent) {
  auto parent = QVXAction::enterActionWithName(std::string("parent"));
  auto c1 = QVXAction::enterActionWithName(std::string("c1"), parent);
  auto c2 = QVXAction::enterActionWithName(std::string("c2"), parent);
  // The newest child goes first, so capture is switched off between c2 and c1.
  sendInterval_->captureOffAfterFirstLeave = true;

  EXPECT_EQ(parent->leaveAction(), 2);
  EXPECT_TRUE(c2->left());
  EXPECT_FALSE(c1->left());  // refused: capture went off after c2
  EXPECT_TRUE(parent->left());
  EXPECT_TRUE(parent->childActions().empty());
}

// Ends actions by leaving, cancelling, leaving internally, discarding and growing too old, then
// checks that each was entered once and removed once. A missing removal would leave an ended
// action registered.
TEST_F(ActionsTest, EveryEndingPathPairsEachRegistrationWithOneRemoval) {
  auto left = QVXAction::enterActionWithName(std::string("left"));
  left->leaveAction();
  auto cancelled = QVXAction::enterActionWithName(std::string("cancelled"));
  // Never ended directly; cancelling its parent has to unregister it as well.
  auto cancelledChild = QVXAction::enterActionWithName(std::string("child"), cancelled);
  cancelled->cancelActionInternal();
  auto automatic =
      QVXAction::enterInternalActionWithName(std::string("auto"), std::nullopt, false, false, 1);
  automatic->leaveInternalAction();
  auto discarded = QVXAction::enterInternalActionWithName(std::string("discarded"), std::nullopt,
                                                          false, false, 1);
  discarded->discardInternalAction();
  auto stale = QVXAction::enterActionWithName(std::string("stale"));
  // Beyond the 540-second limit, so the record is dropped while the removal must still happen.
  advance(600);
  stale->leaveAction();

  for (const Ptr& action : {left, cancelled, cancelledChild, automatic, discarded, stale}) {
    SCOPED_TRACE(action->getName());
    EXPECT_EQ(sendInterval_->enteredCount(action), 1);
    EXPECT_EQ(sendInterval_->leftCount(action), 1);
  }
}

TEST_F(ActionsTest, CancellingDeletesChildrenFirstWithTheRecordsStoredUnderTheTag) {
  auto parent = QVXAction::enterActionWithName(std::string("parent"));
  auto child = QVXAction::enterActionWithName(std::string("child"), parent);
  std::optional<QVXError> error;
  // Made with the parent's tag, which is how the cancel below finds it among the stored records.
  auto stored = QVXMeasurement::namedEventWithSessionIdentification(
      session_, std::string("stored"), now(), parent->tagId(), std::nullopt, &error);
  store_->stored.push_back(stored);

  EXPECT_EQ(parent->cancelActionInternal(), 2);
  EXPECT_TRUE(parent->cancelled());
  EXPECT_TRUE(child->cancelled());
  EXPECT_EQ(db_->waits.load(), 2);
  const auto deletions = db_->deletions();
  ASSERT_EQ(deletions.size(), 2u);
  // The child's record is deleted in a call of its own before the parent's. The parent's call then
  // lists its own record first and the stored one after it.
  EXPECT_EQ(deletions[0],
            (std::vector<std::shared_ptr<QVXMeasurement>>{child->actionMeasurement()}));
  EXPECT_EQ(deletions[1],
            (std::vector<std::shared_ptr<QVXMeasurement>>{parent->actionMeasurement(), stored}));
  // Cancelling queues nothing, unlike leaving.
  EXPECT_TRUE(db_->insertedCopy().empty());

  // A lifecycle action has no record; with nothing stored under its tag there is nothing to do.
  auto lifecycle =
      QVXAction::enterLifecycleActionWithControllerName(std::string("Screen"), nullptr);
  EXPECT_EQ(lifecycle->cancelActionInternal(), -4);
}

TEST_F(ActionsTest, CancelActionDeletesOnABackgroundQueue) {
  // Set up before the cancel, since the deletion may run on another thread as soon as cancelAction
  // is called.
  db_->firstDeletion.emplace();
  auto deleted = db_->firstDeletion->get_future();
  auto action = QVXAction::enterActionWithName(std::string("cancel me"));
  EXPECT_EQ(action->cancelAction(), 2);
  // The action is already cancelled when the call returns; only the deletion has to be waited for.
  EXPECT_TRUE(action->cancelled());
  // Reading the list without this wait could find it still empty.
  deleted.wait();
  const auto deletions = db_->deletions();
  ASSERT_EQ(deletions.size(), 1u);
  EXPECT_EQ(deletions[0],
            (std::vector<std::shared_ptr<QVXMeasurement>>{action->actionMeasurement()}));
}

TEST_F(ActionsTest, DescriptionNamesTheTreeAndTheState) {
  auto parent = QVXAction::enterActionWithName(std::string("parent"));
  auto child = QVXAction::enterActionWithName(std::string("child"), parent);
  const std::string text = parent->description();
  // Searching backwards from position 0 can match only at the very start, so this tests the
  // beginning of the text.
  EXPECT_EQ(text.rfind("<QVXAction 0x", 0), 0u) << text;
  EXPECT_NE(text.find("parentAction:((null)); childActions:<NSMutableArray 0x"), std::string::npos)
      << text;
  EXPECT_NE(text.find(">(<QVXAction 0x"), std::string::npos) << text;
  EXPECT_NE(
      text.find("filteredName:parent; tagId:" + std::to_string(parent->tagId()) + "; left:NO;"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("webRequestIds:(null); lifecycleEndTime:(null); empty:YES; "
                      "createdForLifecycle:NO; lifecycleActions:(null); delayTimeout:NO; "
                      "delayedTimeoutInterval:0.000000; actionGroup:0"),
            std::string::npos)
      << text;
  // A child names its parent's whole text; web request ids are listed in the order they came.
  child->addWebRequestId(3);
  // Larger than a signed 32-bit number can hold (2147483647), so the text shows whether ids are
  // written unsigned.
  child->addWebRequestId(4000000000u);
  const std::string childText = child->description();
  // Because a child's text holds its parent's whole text, the parent has to list its children in a
  // shorter form; otherwise the two would call each other without end.
  EXPECT_NE(childText.find("parentAction:(" + parent->description() + "); childActions:"),
            std::string::npos)
      << childText;
  EXPECT_NE(childText.find("; webRequestIds:(3, 4000000000); lifecycleEndTime:(null);"),
            std::string::npos)
      << childText;
  // "%@" writes the same text, after what the line already holds.
  EXPECT_EQ(platform::format("a %@ b %@", *child, parent), "a " + childText + " b " + text);
}

// Lets four children report and end on their own threads while two more threads leave and cancel
// their parent. Which call wins is left open; the checks hold for every order: no record is queued
// twice, and each child is ended and unregistered once.
TEST_F(ActionsTest, ConcurrentEndsAndReportsQueueEachRecordOnce) {
  // Repeated because the threads interleave differently from round to round.
  for (int round = 0; round < 20; ++round) {
    db_->inserted.clear();
    auto parent = QVXAction::enterActionWithName(std::string("parent"));
    std::vector<Ptr> children;
    for (int i = 0; i < 4; ++i) {
      children.push_back(QVXAction::enterActionWithName("child" + std::to_string(i), parent));
    }
    std::vector<std::thread> threads;
    for (const Ptr& child : children) {
      // The pointer is captured by value, so each thread shares ownership of its child.
      threads.emplace_back([child] {
        // The answer is not checked, as the parent's threads may already have ended the child.
        child->reportValueWithName(std::string("v"), int64_t{1});
        child->leaveAction();
      });
    }
    threads.emplace_back([parent] { parent->leaveAction(); });
    threads.emplace_back([parent] { parent->cancelActionInternal(); });
    // All threads must be done before the results are read, or an ending still under way would be
    // missed.
    for (auto& t : threads) t.join();

    std::map<const QVXMeasurement*, int> seen;
    // Counts by the record's address, so the same record queued twice shows up as 2.
    for (const auto& m : db_->insertedCopy()) ++seen[m.get()];
    for (const auto& [record, count] : seen) EXPECT_EQ(count, 1);
    for (const Ptr& child : children) {
      EXPECT_TRUE(child->left() || child->cancelled());
      EXPECT_EQ(sendInterval_->leftCount(child), 1);
    }
  }
}

}  // namespace
}  // namespace qvx::testing
