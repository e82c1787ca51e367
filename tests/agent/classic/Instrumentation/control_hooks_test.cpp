/*
 * Drives simulated touches through hooked controls and checks which user actions the manager
 * opens, what the app's targets receive and what is logged. Registering a target on a supported
 * control records items in that control's bookkeeping, while the platform's own list holds the
 * manager's handlers. A touch therefore reaches the manager first, which opens an action named
 * after the control and runs the recorded items inside it. The removal tests check that
 * bookkeeping and platform registrations stay in step. Targets have to be registered before the
 * touch is simulated, and the time-out is reached by advancing the fixture's clock.
 */
#include <gtest/gtest.h>

#include <regex>

#include "platform/kernel/thread_id.h"

#include "agent/classic/Quorvane/Instrumentation/qvx_control_hooks.h"
#include "tests/agent/classic/Instrumentation/touch_fixture.h"

namespace qvx::testing {
namespace {

using namespace platform;

// gtest builds a new fixture object for each test, so the calls recorded by the target and the
// registrations on the button start empty every time.
class ControlHooksTest : public TouchTest {
 protected:
  // Whether the platform delivers the event to the manager's handler.
  static bool managerTakes(const std::shared_ptr<UIControl>& control, uint64_t event) {
    // The manager uses a handler selector that depends on the event, so an entry counts only if
    // both its selector and its event mask fit. Testing the mask alone would also accept an entry
    // that belongs to the app.
    const Sel handler = control_hooks::handlerFor(event);
    for (const auto& entry : control->targetActions()) {
      if (entry.action == handler && (entry.events & event) != 0) return true;
    }
    return false;
  }
  // Controls refer to their targets weakly, so this member is what keeps the target alive while a
  // test runs.
  std::shared_ptr<TouchTarget> target_ = TouchTarget::make();
  std::shared_ptr<UIButton> buy_ = UIButton::make(std::string("Buy"));
};

TEST_F(ControlHooksTest, ATapOnUpInsideIsOneActionAroundTheAppsActionUntilTheTimeout) {
  buy_->addTarget(target_, Sel::named("tap:"), 0x40 | 0x2000);
  // The app's tap: is missing from the platform's list because it is kept as a recorded item. The
  // manager calls it during the tap, which is why exactly one call arrives below.
  EXPECT_TRUE(buy_->targetActions().size() == 3u);  // the manager's three end events only
  buy_->simulateTap();
  EXPECT_EQ(created, std::vector<std::string>{"Touch on Buy"});
  ASSERT_EQ(target_->calls.size(), 1u);
  // The name noted during the call shows the order: the user action has to be open before the
  // app's method runs, or work started by that method would not belong to it.
  EXPECT_EQ(target_->calls[0].during, "Touch on Buy");
  EXPECT_EQ(target_->calls[0].sender, buy_);
  // The two steps pin the limit from both sides: at exactly 0.5 seconds the action still exists,
  // and at 0.501 it is gone.
  advance(0.5);
  EXPECT_NE(Manager::checkCurrentAutoUserActionExists(), nullptr);
  advance(0.001);
  EXPECT_EQ(Manager::checkCurrentAutoUserActionExists(), nullptr);
}

TEST_F(ControlHooksTest, TouchDownOpensTheActionBeforeItsOwnActionRuns) {
  // Two event bits give two calls for one tap, first on touch down and then on lifting inside. The
  // second event joins the action opened by the first, so only one name is created.
  buy_->addTarget(target_, Sel::named("tap:"), 0x1 | 0x40);
  buy_->simulateTap();
  EXPECT_EQ(created, std::vector<std::string>{"Touch on Buy"});
  ASSERT_EQ(target_->calls.size(), 2u);
  EXPECT_EQ(target_->calls[0].during, "Touch on Buy");
  EXPECT_EQ(target_->calls[1].during, "Touch on Buy");
}

TEST_F(ControlHooksTest, ATouchEndingOutsideExpiresItsActionAtOnce) {
  buy_->addTarget(target_, Sel::named("tap:"), 0x40);
  // Only 0x40 is registered and this touch never sends it, so the app gets no call. An action is
  // still created, but with nothing executed it is closed without waiting: the clock is not
  // advanced before the last check.
  buy_->simulateTouchEndingOutside();
  EXPECT_EQ(created, std::vector<std::string>{"Touch on Buy"});
  EXPECT_TRUE(target_->calls.empty());
  EXPECT_EQ(Manager::currentAutoUserAction(), nullptr);
}

TEST_F(ControlHooksTest, EachSegmentChangeIsOneAction) {
  const auto sizes = UISegmentedControl::make({"S", "M"});
  sizes->addTarget(target_, Sel::named("tap:"), 0x1000);
  // The title is taken from the segment selected at that moment, so the second change gets its own
  // name, and a second action, although the first has not timed out yet.
  sizes->simulateSelectSegment(0);
  sizes->simulateSelectSegment(1);
  EXPECT_EQ(created, (std::vector<std::string>{"Touch on S", "Touch on M"}));
  ASSERT_EQ(target_->calls.size(), 2u);
  EXPECT_EQ(target_->calls[1].during, "Touch on M");
}

TEST_F(ControlHooksTest, ADuplicateRegistrationIsLoggedAndRunsOnce) {
  buy_->addTarget(target_, Sel::named("tap:"), 0x40);
  // Target, selector and event all match the first registration, so no second item is recorded.
  // Without this check the app's method would run twice for each tap.
  buy_->addTarget(target_, Sel::named("tap:"), 0x40);
  EXPECT_EQ(control_hooks::recordedItems(buy_).size(), 1u);
  EXPECT_EQ(linesWith("**DUPLICATE** detected - IGNORING => addTarget_QVX: UIControl:UIButton").size(),
            1u);
  buy_->simulateTap();
  EXPECT_EQ(target_->calls.size(), 1u);
}

TEST_F(ControlHooksTest, APageControlOfAPageViewControllerRunsItsActionsWithoutAnAction) {
  const auto pages = UIPageViewController::make();
  // The hooks must still pass the change on to the app here; only the creation of a user action is
  // left out.
  pages->pageControl()->addTarget(target_, Sel::named("tap:"), 0x1000);
  pages->pageControl()->simulateChangePage(1);
  EXPECT_TRUE(created.empty());
  EXPECT_EQ(target_->calls.size(), 1u);
  // Outside one, the page control names its page.
  const auto loose = UIPageControl::make(3);
  loose->addTarget(target_, Sel::named("tap:"), 0x1000);
  // The page index in the name counts from 0, so page 2 is the last of the three.
  loose->simulateChangePage(2);
  EXPECT_EQ(created, std::vector<std::string>{"Initiate PageView Index 2"});
}

TEST_F(ControlHooksTest, ActionArgumentsFollowTheColonsOfTheirNames) {
  // The number of arguments comes from splitting the selector at its colons. "tap" has one part
  // and takes no argument, while "tap:event:" splits into three and takes sender and event.
  // "a:b:c:" splits into four, counting the empty part after the last colon; it is logged and not
  // called, so two calls remain.
  buy_->addTarget(target_, Sel::named("tap:event:"), 0x40);
  buy_->addTarget(target_, Sel::named("tap"), 0x40);
  buy_->addTarget(target_, Sel::named("a:b:c:"), 0x40);
  buy_->simulateTap();
  ASSERT_EQ(target_->calls.size(), 2u);
  EXPECT_EQ(target_->calls[0].selector, "tap:event:");
  EXPECT_NE(target_->calls[0].event, nullptr);
  EXPECT_EQ(target_->calls[1].selector, "tap");
  EXPECT_EQ(linesWith("Component count not ok (sender): 4").size(), 1u);
  // Every item counted as executed: the action waits for its time-out instead of expiring.
  EXPECT_NE(Manager::currentAutoUserAction(), nullptr);
}

TEST_F(ControlHooksTest, AGoneTargetLeavesTheActionToTheResponderChain) {
  const auto container = TouchResponderView::make();
  // The button has to sit inside the container, because an action without a target travels up from
  // the control through its superviews.
  container->addSubview(buy_);
  auto gone = TouchTarget::make();
  // One item loses its target and the other never had one, and both must end up the same way. The
  // tap sends 0x1 for the nil target and 0x40 for the gone one, so the container counts two taps
  // within a single user action.
  buy_->addTarget(gone, Sel::named("tap:"), 0x40);
  buy_->addTarget(nullptr, Sel::named("tap:"), 0x1);
  // This drops the last strong reference. It has to come after the registration, so that the item
  // holds a reference that has expired and not one that was nil from the start.
  gone.reset();
  buy_->simulateTap();
  EXPECT_EQ(container->taps, 2);
  EXPECT_EQ(created, std::vector<std::string>{"Touch on Buy"});
}

TEST_F(ControlHooksTest, SwiftUIDrawnControlsAreSkippedOnlyWhenFiltering) {
  const auto switchControl = UIView::make<UIControl>(uikitClassNamed("UISwitch"));
  const auto picker = UIView::make<UIView>(uikitClassNamed("UIPickerView"));
  // The same control is asked before and after the property is set, which shows that its class
  // alone does not cause the skip. An ordinary button is let through even with the filter on.
  EXPECT_FALSE(control_hooks::shouldSkipActionForSender(switchControl));
  setProperties({{"QVXFilterSwiftUIActionDuplicates", Value(true)}});
  EXPECT_TRUE(control_hooks::shouldSkipActionForSender(switchControl));
  EXPECT_TRUE(control_hooks::shouldSkipActionForSender(picker));
  EXPECT_FALSE(control_hooks::shouldSkipActionForSender(buy_));
  // The text names UISwitch, so the picker's skip does not count here, and a single match also
  // shows that the first call, made without the filter, logged no skip.
  EXPECT_EQ(linesWith("Skipping processing of the UISwitch action, as the action occurred in a "
                      "SwiftUI view and must be handled by the swift instrumentor.")
                .size(),
            1u);
}

TEST_F(ControlHooksTest, RemovingEverythingEmptiesBothListsAndARegistrationRebuildsThem) {
  const auto other = TouchTarget::make();
  buy_->addTarget(target_, Sel::named("tap:"), 0x41);
  buy_->addTarget(other, Sel::named("tap"), 0x40);
  // A null target, an empty selector and a mask with all bits set act as wildcards, so the items
  // of both targets go in one call.
  buy_->removeTarget(nullptr, Sel(), ~0ull);
  const auto book = control_hooks::bookkeepingOf(buy_.get());
  ASSERT_NE(book, nullptr);
  // After a full removal the lists are absent, not just empty, while the bookkeeping object itself
  // stays attached to the button. Code that reads them has to check for a value first.
  EXPECT_FALSE(book->actionListArray.has_value());
  EXPECT_FALSE(book->endCycleArray.has_value());
  EXPECT_TRUE(buy_->targetActions().empty());
  buy_->simulateTap();
  EXPECT_TRUE(created.empty());

  // The pointer taken before is used again on purpose: the new registration refills the same
  // bookkeeping object and brings back the three end events, so the next tap creates an action
  // again.
  buy_->addTarget(target_, Sel::named("tap:"), 0x40);
  EXPECT_EQ(book->endCycleArray->size(), 3u);
  buy_->simulateTap();
  EXPECT_EQ(target_->calls.size(), 1u);
  EXPECT_EQ(created.size(), 1u);
}

TEST_F(ControlHooksTest, RemovingOneTargetKeepsTheOthersForTheSameEvent) {
  const auto other = TouchTarget::make();
  buy_->addTarget(target_, Sel::named("tap:"), 0x1 | 0x40);
  buy_->addTarget(other, Sel::named("tap:"), 0x1 | 0x40);
  // The first target still needs 0x1, so the manager's handler for it has to stay although an item
  // for that event has gone. Dropping it here would silence the remaining target.
  buy_->removeTarget(other, Sel::named("tap:"), 0x1);
  EXPECT_TRUE(managerTakes(buy_, 0x1));
  buy_->removeTarget(other, Sel::named("tap:"), 0x40);
  EXPECT_TRUE(managerTakes(buy_, 0x40));  // end-cycle registrations wait for an empty list
  EXPECT_EQ(linesWith("==> not removing yet because it is part of endCycle processing").size(), 1u);
  // The first target gets both of its events, down and up, and the removed one gets none, although
  // the platform still delivers both events to the manager.
  buy_->simulateTap();
  EXPECT_EQ(target_->calls.size(), 2u);
  EXPECT_TRUE(other->calls.empty());
  // This was the last item for 0x1, so now the platform registration goes as well. The item for
  // 0x40 is still recorded.
  buy_->removeTarget(target_, Sel::named("tap:"), 0x1);
  EXPECT_FALSE(managerTakes(buy_, 0x1));
}

TEST_F(ControlHooksTest, TouchBitsOnASegmentedControlRemoveItsTouchItems) {
  const auto sizes = UISegmentedControl::make({"S", "M"});
  // One call with two event bits is stored as two items, one for each event, which is what allows
  // one of them to be removed later without the other.
  sizes->addTarget(target_, Sel::named("tap:"), 0x1 | 0x1000);
  ASSERT_EQ(control_hooks::recordedItems(sizes).size(), 2u);
  sizes->removeTarget(target_, Sel::named("tap:"), 0x1);
  const auto items = control_hooks::recordedItems(sizes);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->controlEvent(), 0x1000u);
  EXPECT_FALSE(managerTakes(sizes, 0x1));
  EXPECT_TRUE(managerTakes(sizes, 0x1000));
}

TEST_F(ControlHooksTest, AControlWithoutItemsPassesTheRemovalOn) {
  // Nothing was registered on this button, so there is no item to match. The call goes on to the
  // platform, and the single bit of 0x40 is still counted in the log.
  buy_->removeTarget(target_, Sel::named("tap:"), 0x40);
  EXPECT_EQ(linesWith("calling original removeTarget for unsupported controls").size(), 1u);
  EXPECT_EQ(linesWith("totalEventsRemoved:1").size(), 1u);
  // A plain control keeps the platform's registrations.
  const auto plain = UIView::make<UIControl>(UIControl::staticClass());
  // For a control of the base class the app's target stays directly in the platform's list, so its
  // method runs and the manager opens no action.
  plain->addTarget(target_, Sel::named("tap:"), 0x40);
  plain->simulateTap();
  EXPECT_EQ(target_->calls.size(), 1u);
  EXPECT_TRUE(created.empty());
}

// Every line two taps write at ALL (the second tap also closes the first tap's action), word for
// word: only addresses and source line numbers are masked, the thread's id is fixed, and the tags
// and lifecycle sequence numbers, which earlier actions of the process advance, are filled in.
TEST_F(ControlHooksTest, TwoTapsAtAllWriteTheirLinesWordForWord) {
  // The fixed id shows up in three places of the expected text: in the prefix of every line, as
  // threadId and as customValue.
  const platform::ScopedMachThreadSelf thread(4242);
  buy_->addTarget(target_, Sel::named("tap:"), 0x40);
  linesWith("");
  // Lines written by the registration are dropped here, so that the comparison starts with the
  // first tap's "Begin cycle" line.
  captured_->clear();
  buy_->simulateTap();
  // The tag has to be read between the taps, because the second tap replaces the current action.
  const int first = Manager::currentAutoUserAction()->tagId();
  buy_->simulateTap();
  const int second = Manager::currentAutoUserAction()->tagId();
  // An empty search text is contained in every line, so this returns the whole log.
  std::vector<std::string> lines = linesWith("");
  const std::regex address("0x[0-9a-f]+");
  // The group keeps ".cpp:" so that only the number right after it is masked: ".cpp:120-4242-main"
  // becomes ".cpp:?-4242-main", and the thread id is still compared.
  const std::regex sourceLine("(\\.cpp:)[0-9]+-");
  const std::regex sequence("New lifecycle sequence num = ([0-9]+)");
  std::smatch found;
  // The match results point into this line's text, so the number has to be copied out before the
  // loop below rewrites the lines. The assertion stops the test if there is no number to convert.
  ASSERT_TRUE(std::regex_search(lines.at(1), found, sequence));
  const int firstSequence = std::stoi(found[1]);
  // Both tags are read from the actions, while the sequence numbers are counted on from the first:
  // opening the first action takes n, opening the second n+1 and closing the first n+2. The
  // closing @ keeps "@seq@" from matching inside "@seq+1@".
  const std::vector<std::pair<std::string, int>> filled = {
      {"@tag1@", first},
      {"@tag2@", second},
      {"@seq@", firstSequence},
      {"@seq+1@", firstSequence + 1},
      {"@seq+2@", firstSequence + 2}};
  for (std::string& line : lines) {
    line = std::regex_replace(std::regex_replace(line, address, "0x?"), sourceLine, "$1?-");
  }
  // The first tap writes 13 lines and the second 17. The four extra ones close the first action,
  // after the creation callback for the second has finished and before the second becomes current.
  // In each cycle didExecute goes from No at the start to Yes at the end, so the second tap has to
  // start from No again. A measurement is first logged as ManualAction with customValue 0, and
  // only afterwards as AutoAction with the thread id filled in.
  std::vector<std::string> expected = {
      R"(*️⃣ ALL     👀 UIControl      [Agent-qvx_control_hooks.cpp:?-4242-main] Begin cycle for 1 of 1 UIControl:<0x?, UIButton> actionItem:<<QVXActionListItem 0x?> target:<TouchTarget: 0x?>; action:tap:; controlEvents:{ UIControlEventTouchUpInside } ; isGesture:No; didExecute:No targetDefinedAsNil:No addTargetTime:2024-05-01 09:30:12.000 initialAddTargetInCell:No>)",
      R"(*️⃣ ALL     🎬 Action         [Agent-qvx_thread_info.cpp:?-4242-main] New lifecycle sequence num = @seq@)",
      R"(*️⃣ ALL     🎬 Action         [Agent-qvx_action_automatic.cpp:?-4242-main] enterInternalActionWithName: Touch on Buy)",
      R"(*️⃣ ALL     📐 Measurement    [Agent-qvx_measurement.cpp:?-4242-main] Device info not available.)",
      R"(*️⃣ ALL     📐 Measurement    [Agent-qvx_measurement.cpp:?-4242-main] Created Internal Event: <QVXMeasurement 0x?: visitorId=12345678901234 sessionId=7 sessionSequence=2 name=Touch on Buy startTimestamp=2024-05-01 09:30:12 +0000 customValue=0 duration=0.000000 sent=0 batteryStrengthPercent=0 freeMemoryPercent=0 activeMemoryPercent=0 inactiveMemoryPercent=0 wiredMemoryPercent=0 portraitOrientation=0 currentTag=@tag1@ enclosingTag=0 customValueDouble=0.000000 eventType=1 self.eventTypeString=ManualAction lifecycleSequence0=@seq@ lifecycleSequence1=0 lifecycleSequence2=0 lifecycleSequence3=0 threadId=4242 bytesReceived=0 bytesSent=0>)",
      R"(*️⃣ ALL     🎬 Action         [Agent-qvx_action_automatic.cpp:?-4242-main] Internal action created with tagID @tag1@ ==> action=<QVXAction 0x?> parentAction:((null)); childActions:<NSMutableArray 0x?>(); filteredName:Touch on Buy; tagId:@tag1@; left:NO; threadId:4242; measurement:<QVXMeasurement 0x?: visitorId=12345678901234 sessionId=7 sessionSequence=2 name=Touch on Buy startTimestamp=2024-05-01 09:30:12 +0000 customValue=4242 duration=0.000000 sent=0 batteryStrengthPercent=0 freeMemoryPercent=0 activeMemoryPercent=0 inactiveMemoryPercent=0 wiredMemoryPercent=0 portraitOrientation=0 currentTag=@tag1@ enclosingTag=0 customValueDouble=0.000000 eventType=6 self.eventTypeString=AutoAction lifecycleSequence0=@seq@ lifecycleSequence1=0 lifecycleSequence2=0 lifecycleSequence3=0 threadId=4242 bytesReceived=0 bytesSent=0>; webRequestIds:(null); lifecycleEndTime:(null); empty:YES; createdForLifecycle:NO; lifecycleActions:(null); delayTimeout:YES; delayedTimeoutInterval:0.000000; actionGroup:1)",
      R"(*️⃣ ALL     🔮 AutoAction     [Agent-qvx_internal_action_manager.cpp:?-4242-main] Calling auto user action creation callback)",
      R"(*️⃣ ALL     🔮 AutoAction     [Agent-qvx_internal_action_manager.cpp:?-4242-main] Finished calling auto user action creation callback)",
      R"(*️⃣ ALL     🔮 AutoAction     [Agent-qvx_internal_action_manager.cpp:?-4242-main] Current AUA set to ==> <QVXAction 0x?> parentAction:((null)); childActions:<NSMutableArray 0x?>(); filteredName:Touch on Buy; tagId:@tag1@; left:NO; threadId:4242; measurement:<QVXMeasurement 0x?: visitorId=12345678901234 sessionId=7 sessionSequence=2 name=Touch on Buy startTimestamp=2024-05-01 09:30:12 +0000 customValue=4242 duration=0.000000 sent=0 batteryStrengthPercent=0 freeMemoryPercent=0 activeMemoryPercent=0 inactiveMemoryPercent=0 wiredMemoryPercent=0 portraitOrientation=0 currentTag=@tag1@ enclosingTag=0 customValueDouble=0.000000 eventType=6 self.eventTypeString=AutoAction lifecycleSequence0=@seq@ lifecycleSequence1=0 lifecycleSequence2=0 lifecycleSequence3=0 threadId=4242 bytesReceived=0 bytesSent=0>; webRequestIds:(null); lifecycleEndTime:(null); empty:YES; createdForLifecycle:NO; lifecycleActions:(null); delayTimeout:YES; delayedTimeoutInterval:0.000000; actionGroup:1)",
      R"(*️⃣ ALL     🔮 AutoAction     [Agent-qvx_control_hooks.cpp:?-4242-main] Created new auto user action @tag1@ for UIButton Touch on Buy)",
      R"(*️⃣ ALL     👀 UIControl      [Agent-qvx_control_hooks.cpp:?-4242-main] Processing action for UIControl:UIButton Target:<0x?, TouchTarget> Action:tap: UIControlEvents:{ UIControlEventTouchUpInside } )",
      R"(*️⃣ ALL     🔮 AutoAction     [Agent-qvx_internal_action_manager.cpp:?-4242-main] Resetting delayed timeout for current AUA)",
      R"(*️⃣ ALL     👀 UIControl      [Agent-qvx_control_hooks.cpp:?-4242-main] Finish cycle for 1 of 1 UIControl:<0x?, UIButton> actionItem:<<QVXActionListItem 0x?> target:<TouchTarget: 0x?>; action:tap:; controlEvents:{ UIControlEventTouchUpInside } ; isGesture:No; didExecute:Yes targetDefinedAsNil:No addTargetTime:2024-05-01 09:30:12.000 initialAddTargetInCell:No>)",
      R"(*️⃣ ALL     👀 UIControl      [Agent-qvx_control_hooks.cpp:?-4242-main] Begin cycle for 1 of 1 UIControl:<0x?, UIButton> actionItem:<<QVXActionListItem 0x?> target:<TouchTarget: 0x?>; action:tap:; controlEvents:{ UIControlEventTouchUpInside } ; isGesture:No; didExecute:No targetDefinedAsNil:No addTargetTime:2024-05-01 09:30:12.000 initialAddTargetInCell:No>)",
      R"(*️⃣ ALL     🎬 Action         [Agent-qvx_thread_info.cpp:?-4242-main] New lifecycle sequence num = @seq+1@)",
      R"(*️⃣ ALL     🎬 Action         [Agent-qvx_action_automatic.cpp:?-4242-main] enterInternalActionWithName: Touch on Buy)",
      R"(*️⃣ ALL     📐 Measurement    [Agent-qvx_measurement.cpp:?-4242-main] Device info not available.)",
      R"(*️⃣ ALL     📐 Measurement    [Agent-qvx_measurement.cpp:?-4242-main] Created Internal Event: <QVXMeasurement 0x?: visitorId=12345678901234 sessionId=7 sessionSequence=2 name=Touch on Buy startTimestamp=2024-05-01 09:30:12 +0000 customValue=0 duration=0.000000 sent=0 batteryStrengthPercent=0 freeMemoryPercent=0 activeMemoryPercent=0 inactiveMemoryPercent=0 wiredMemoryPercent=0 portraitOrientation=0 currentTag=@tag2@ enclosingTag=0 customValueDouble=0.000000 eventType=1 self.eventTypeString=ManualAction lifecycleSequence0=@seq+1@ lifecycleSequence1=0 lifecycleSequence2=0 lifecycleSequence3=0 threadId=4242 bytesReceived=0 bytesSent=0>)",
      R"(*️⃣ ALL     🎬 Action         [Agent-qvx_action_automatic.cpp:?-4242-main] Internal action created with tagID @tag2@ ==> action=<QVXAction 0x?> parentAction:((null)); childActions:<NSMutableArray 0x?>(); filteredName:Touch on Buy; tagId:@tag2@; left:NO; threadId:4242; measurement:<QVXMeasurement 0x?: visitorId=12345678901234 sessionId=7 sessionSequence=2 name=Touch on Buy startTimestamp=2024-05-01 09:30:12 +0000 customValue=4242 duration=0.000000 sent=0 batteryStrengthPercent=0 freeMemoryPercent=0 activeMemoryPercent=0 inactiveMemoryPercent=0 wiredMemoryPercent=0 portraitOrientation=0 currentTag=@tag2@ enclosingTag=0 customValueDouble=0.000000 eventType=6 self.eventTypeString=AutoAction lifecycleSequence0=@seq+1@ lifecycleSequence1=0 lifecycleSequence2=0 lifecycleSequence3=0 threadId=4242 bytesReceived=0 bytesSent=0>; webRequestIds:(null); lifecycleEndTime:(null); empty:YES; createdForLifecycle:NO; lifecycleActions:(null); delayTimeout:YES; delayedTimeoutInterval:0.000000; actionGroup:1)",
      R"(*️⃣ ALL     🔮 AutoAction     [Agent-qvx_internal_action_manager.cpp:?-4242-main] Calling auto user action creation callback)",
      R"(*️⃣ ALL     🔮 AutoAction     [Agent-qvx_internal_action_manager.cpp:?-4242-main] Finished calling auto user action creation callback)",
      R"(*️⃣ ALL     🔮 AutoAction     [Agent-qvx_internal_action_manager.cpp:?-4242-main] Create leaving auto user action tagID: @tag1@)",
      R"(*️⃣ ALL     🎬 Action         [Agent-qvx_action_automatic.cpp:?-4242-main] leaveInternalAction: Touch on Buy tagID: @tag1@)",
      R"(*️⃣ ALL     🎬 Action         [Agent-qvx_thread_info.cpp:?-4242-main] New lifecycle sequence num = @seq+2@)",
      R"(*️⃣ ALL     🎬 Action         [Agent-qvx_action_automatic.cpp:?-4242-main] Inserting measurement into DB queue)",
      R"(*️⃣ ALL     🔮 AutoAction     [Agent-qvx_internal_action_manager.cpp:?-4242-main] Current AUA set to ==> <QVXAction 0x?> parentAction:((null)); childActions:<NSMutableArray 0x?>(); filteredName:Touch on Buy; tagId:@tag2@; left:NO; threadId:4242; measurement:<QVXMeasurement 0x?: visitorId=12345678901234 sessionId=7 sessionSequence=2 name=Touch on Buy startTimestamp=2024-05-01 09:30:12 +0000 customValue=4242 duration=0.000000 sent=0 batteryStrengthPercent=0 freeMemoryPercent=0 activeMemoryPercent=0 inactiveMemoryPercent=0 wiredMemoryPercent=0 portraitOrientation=0 currentTag=@tag2@ enclosingTag=0 customValueDouble=0.000000 eventType=6 self.eventTypeString=AutoAction lifecycleSequence0=@seq+1@ lifecycleSequence1=0 lifecycleSequence2=0 lifecycleSequence3=0 threadId=4242 bytesReceived=0 bytesSent=0>; webRequestIds:(null); lifecycleEndTime:(null); empty:YES; createdForLifecycle:NO; lifecycleActions:(null); delayTimeout:YES; delayedTimeoutInterval:0.000000; actionGroup:1)",
      R"(*️⃣ ALL     🔮 AutoAction     [Agent-qvx_control_hooks.cpp:?-4242-main] Created new auto user action @tag2@ for UIButton Touch on Buy)",
      R"(*️⃣ ALL     👀 UIControl      [Agent-qvx_control_hooks.cpp:?-4242-main] Processing action for UIControl:UIButton Target:<0x?, TouchTarget> Action:tap: UIControlEvents:{ UIControlEventTouchUpInside } )",
      R"(*️⃣ ALL     🔮 AutoAction     [Agent-qvx_internal_action_manager.cpp:?-4242-main] Resetting delayed timeout for current AUA)",
      R"(*️⃣ ALL     👀 UIControl      [Agent-qvx_control_hooks.cpp:?-4242-main] Finish cycle for 1 of 1 UIControl:<0x?, UIButton> actionItem:<<QVXActionListItem 0x?> target:<TouchTarget: 0x?>; action:tap:; controlEvents:{ UIControlEventTouchUpInside } ; isGesture:No; didExecute:Yes targetDefinedAsNil:No addTargetTime:2024-05-01 09:30:12.000 initialAddTargetInCell:No>)",
  };
  for (std::string& line : expected) {
    for (const auto& [token, value] : filled) {
      // A token can occur several times in a line, as the tag does in tagId and currentTag, so the
      // search repeats until none is left. It ends because the digits put in never contain a
      // token.
      for (std::size_t at; (at = line.find(token)) != std::string::npos;) {
        line.replace(at, token.size(), std::to_string(value));
      }
    }
  }
  // A different line count has to stop the test here, since the loop indexes both lists with the
  // same number.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << "line " << i;
}

}  // namespace
}  // namespace qvx::testing
