/*
 * Drives the user action controller through taps, significant events, calls by id and timer
 * expiries, and checks its state and the events it releases. A tap opens a pending action, which a
 * request or navigation within the decision delay turns into the active one. That action ends by
 * idling, at its maximum duration, on going to background, by interruption or through the API.
 * Tests call make() before they use the controller, move time with pump() and read state() again
 * after a step, since it returns a snapshot. The last test runs the timers without a controller.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/agent/core/UserActions/user_action_fixture.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;
using Reason = UserAction::CompleteReason;
using Type = UserAction::ActionType;

// ---- the tap path -------------------------------------------------------------------------------

TEST_F(UserActionTest, PendingActionStartsWhereTheTapEnds) {
  make();
  // The tap starts at 1000 and lasts 250 ms, so the action starts at 1250 while the interaction
  // keeps 1000.
  controller_->delay(tapEvent(Value("Pay"), 1000, 250));
  const auto pending = state().stateMachine.pendingUserAction;
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->timing.startTime, 1250);
  EXPECT_EQ(pending->actionType, Type::sameView);
  ASSERT_TRUE(pending->context.interaction);
  EXPECT_EQ(pending->context.interaction->startTime, 1000);
  EXPECT_EQ(pending->context.interaction->interactionType, "touch");
  EXPECT_EQ(pending->context.interaction->elementDetectedName, "Pay");
  EXPECT_EQ(pending->configSnapshot, (UserAction::ConfigurationSnapshot{50000, 100}));
  EXPECT_TRUE(logged("info: Pending UA created, decision timer started (100ms)"));
  EXPECT_TRUE(sink_->events().empty());  // held until the action is decided
}

TEST_F(UserActionTest, TapWithoutAUsableNameOpensNothingAndIsSentOnlyWithTouchCapture) {
  struct Case {
    std::optional<Value> name;
    bool touch;
  };
  // The name is missing, empty or not a string, and each of these is tried with touch capture on
  // and off.
  const Case cases[] = {{std::nullopt, true},  {Value(""), true},  {Value(5), true},
                        {std::nullopt, false}, {Value(""), false}, {Value(5), false}};
  for (const Case& c : cases) {
    // A fresh sink for each case keeps the event counts apart; it is set before make() runs.
    sink_ = std::make_shared<RecordingSink>();
    make();
    config_->touch = c.touch;
    controller_->delay(tapEvent(c.name, nowMs(), 0));
    EXPECT_FALSE(state().stateMachine.pendingUserAction);
    // No action is opened, so there is no decision to wait for: the tap is sent at once or
    // dropped.
    EXPECT_EQ(sink_->events().size(), c.touch ? 1u : 0u) << c.touch;
  }
}

TEST_F(UserActionTest, GateAndSwitchesRefuseInTheirOrder) {
  // Each case breaks one switch and every switch after it: only the first refusal is asked.
  struct Case {
    int broken;  // 0 gen3, 1 session, 2 server, 3 local property, 4 detection
    const char* warning;
  };
  const Case cases[] = {{0, "warning: User Action not created — gen3Enabled is off"},
                        {1, "warning: User Action not created — session is not active"},
                        {2, nullptr},
                        {3, nullptr},
                        {4, nullptr}};
  for (const Case& c : cases) {
    // Clears the lines of the case before, so that the count below covers this case only.
    log_->take();
    make();
    // A switch is on when its number is below the broken one. With broken = 2, gen3 and the
    // session are on, while the server switch, the local property and detection are off.
    config_->gen3 = c.broken > 0;
    sessions_->config->setIsActive(c.broken > 1);
    config_->setApp([&](AppConfigV4& app) { app.uaEnable = c.broken > 2; });
    properties_->addOverrides({{"QVXInstrumentAutoUserAction", Value(c.broken > 3)}});
    // Off in all cases, so in the last one it is the only thing left to refuse the tap.
    controller_->setAutomaticUserActionDetection(false);
    tap();
    EXPECT_FALSE(state().stateMachine.pendingUserAction) << c.broken;
    const auto lines = log_->lines();
    const auto warnings = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("warning: User Action not created");
    });
    // Exactly one warning proves that checking stopped at the first refusal, as later switches are
    // off too. The last three refusals give no such warning.
    EXPECT_EQ(warnings, c.warning ? 1 : 0) << c.broken;
    if (c.warning) {
      EXPECT_TRUE(logged(c.warning));
    }
  }
}

TEST_F(UserActionTest, ARequestWithinTheDecisionDelayPromotesTheTap) {
  config_->touch = false;
  make();
  tap();
  // One millisecond short of the 100 ms decision delay.
  pump(0.099);
  controller_->didTrigger(SignificantEvent::webRequestStarted);
  auto active = state().stateMachine.activeUserAction;
  ASSERT_TRUE(active);
  EXPECT_EQ(active->metrics.requestsCount, 1);
  EXPECT_EQ(active->metrics.pendingRequestCount, 1);
  // The session start is told the time of the tap, not that of the request 99 ms later.
  EXPECT_EQ(userSessions_->starts, std::vector<std::int64_t>{kT0Ms});
  pump(10);  // no idle timer while the request is pending
  EXPECT_TRUE(state().stateMachine.activeUserAction);
}

TEST_F(UserActionTest, ARequestAfterTheDecisionDelayFindsNothing) {
  config_->touch = false;
  make();
  tap();
  // One millisecond past the decision delay, so the pending action is already gone when the
  // request comes.
  pump(0.101);
  EXPECT_TRUE(logged("info: Decision timer expired — discarding pending UA"));
  controller_->didTrigger(SignificantEvent::webRequestStarted);
  const auto s = state();
  EXPECT_FALSE(s.stateMachine.pendingUserAction);
  EXPECT_FALSE(s.stateMachine.activeUserAction);
  // Longer than the 50 s maximum duration, so a timer left running would have shown itself. Touch
  // capture is off, so the tap itself is not sent either.
  pump(60);
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(UserActionTest, NavigationTurnsOnlyAdaptiveActionsIntoNavigations) {
  make();
  tap();
  // Promotes the tap and, because its type may still change, turns it from sameView into a
  // navigation.
  controller_->didTrigger(SignificantEvent::navigation);
  auto active = state().stateMachine.activeUserAction;
  ASSERT_TRUE(active);
  EXPECT_EQ(active->actionType, Type::navigation);
  EXPECT_EQ(active->metrics.navigationCount, 1);
  EXPECT_EQ(active->metrics.pendingNavigationCount, 1);

  const std::string id =
      controller_->createManualUserAction("Checkout", false, platform::Date::now());
  // The manual action has taken over as the active one. It stays of type api when a navigation
  // happens, since only adaptive types change.
  controller_->didTrigger(SignificantEvent::navigation);
  active = state().stateMachine.activeUserAction;
  ASSERT_TRUE(active);
  EXPECT_EQ(active->instanceId, id);
  EXPECT_EQ(active->actionType, Type::api);
}

TEST_F(UserActionTest, ATapDrivenActionInterruptsTheActiveOneAndBothAreLinked) {
  make();
  tap("First");
  controller_->didTrigger(SignificantEvent::webRequestStarted);
  const std::string first = state().stateMachine.activeUserAction->instanceId;
  pump(0.05);
  // Opens a pending action beside the active one; the first is interrupted only when the
  // navigation below promotes the second.
  tap("Second");
  controller_->didTrigger(SignificantEvent::navigation);
  const auto second = state().stateMachine.activeUserAction;
  ASSERT_TRUE(second);
  EXPECT_EQ(second->context.interruptedInstanceId, first);
  const auto events = sink_->userActionEvents();
  ASSERT_EQ(events.size(), 1u);
  const auto& done = events[0]->userAction();
  EXPECT_EQ(done.instanceId, first);
  EXPECT_EQ(done.completeReason, Reason::interruptedByAutomatic);
  EXPECT_EQ(done.context.interruptedByInstanceId, second->instanceId);
  // The clock moved 50 ms between the first action's start and its interruption.
  EXPECT_EQ(done.timing.duration, 50);
  // Both taps were handed over, each tagged with the action it opened.
  std::vector<std::string> tags;
  for (const auto& event : sink_->events()) {
    // The cast picks out the taps and skips the action event that is in the same sink.
    if (std::dynamic_pointer_cast<HybridEvent>(event)) {
      tags.push_back(*event->attributes().at("user_action.instance_id").asString());
    }
  }
  EXPECT_EQ(tags, (std::vector<std::string>{first, second->instanceId}));
}

TEST_F(UserActionTest, BackgroundCompletesAndServerSwitchDiscards) {
  make();
  tap();
  controller_->didTrigger(SignificantEvent::webRequestStarted);
  pump(0.03);
  // Leaves one pending and one active action, so that the background has to deal with both.
  tap("Next");
  controller_->onToBackground();
  auto s = state();
  EXPECT_FALSE(s.stateMachine.pendingUserAction);
  EXPECT_FALSE(s.stateMachine.activeUserAction);
  auto events = sink_->userActionEvents();
  // Only the active action is reported; the pending one is dropped without an event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->userAction().completeReason, Reason::background);
  EXPECT_EQ(events[0]->userAction().timing.duration, 30);

  tap();
  controller_->didTrigger(SignificantEvent::webRequestStarted);
  const std::string id = state().stateMachine.activeUserAction->instanceId;
  config_->setApp([](AppConfigV4& app) { app.uaEnable = false; });
  // Changing the document alone does not tell the controller, so the test passes the change on
  // itself.
  controller_->configurationDidChange(config_->document());
  // The -1 stands where the id of a pending action would be, as there is none at this point.
  EXPECT_TRUE(logged("info: Discarding pending -1 and active " + id +
                     " UAs due to remote configuration change"));
  s = state();
  EXPECT_FALSE(s.stateMachine.activeUserAction);
  controller_->onToBackground();  // with user actions off the background does nothing
  pump(60);
  // Still the one event from before: the action discarded by the switch is not reported.
  EXPECT_EQ(sink_->userActionEvents().size(), 1u);
}

// ---- completion ---------------------------------------------------------------------------------

TEST_F(UserActionTest, MaxDurationReportsExactlyTheSnapshotMaximum) {
  // Set before the tap, because an action takes its maximum from the settings snapshot made when
  // it opens.
  config_->setApp([](AppConfigV4& app) { app.uaMaxDurationMs = 3000; });
  make();
  tap();
  // The request never ends, so the idle timer cannot complete the action before the maximum is
  // reached.
  controller_->didTrigger(SignificantEvent::webRequestStarted);
  pump(2.999);
  EXPECT_TRUE(sink_->userActionEvents().empty());
  pump(0.5);
  const auto events = sink_->userActionEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->userAction().completeReason, Reason::timeout);
  // The run goes on to 3.499 s, yet the duration is the maximum of 3000 ms.
  EXPECT_EQ(events[0]->userAction().timing.duration, 3000);
  EXPECT_TRUE(logged("info: Max duration timer expired — completing UA with timeout"));
}

TEST_F(UserActionTest, IdleEndIsTheLatestEndReported) {
  make();
  tap();
  controller_->didTrigger(SignificantEvent::webRequestStarted);
  controller_->didTrigger(SignificantEvent::navigation);
  const auto active = *state().stateMachine.activeUserAction;
  const std::int64_t start = active.timing.startTime;
  // Reports the request's end at start + 800. The navigation reported later ends at start + 500,
  // and the later end must win whatever the order of the reports.
  controller_->webRequestEnriched(active.instanceId, start + 800);
  pump(1);
  EXPECT_TRUE(sink_->userActionEvents().empty());  // the navigation is still pending
  controller_->navigationEnriched(start + 500);
  // With nothing pending any more, the 100 ms idle delay runs out. The duration is still 800,
  // without the waiting time.
  pump(0.1);
  const auto events = sink_->userActionEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->userAction().completeReason, Reason::completed);
  EXPECT_EQ(events[0]->userAction().timing.duration, 800);
}

TEST_F(UserActionTest, NothingIsRetiredWithoutPrivacyOrADelegate) {
  make();
  privacy_->level = DataCollectionLevel::off;
  const std::string id = controller_->createManualUserAction("A", false, platform::Date::now());
  controller_->completeManualUserAction(id);
  // The warning carries the id, so the action was created and refused only on completion.
  EXPECT_TRUE(
      logged("warning: User Action " + id +
             " will not be sent, due to data collection level being lower than performance"));
  EXPECT_TRUE(state().retired.empty());

  privacy_->level = DataCollectionLevel::performance;
  // An empty sink means there is no one to hand the event to, so the action is not retired even
  // though the level would now allow it.
  controller_->setReleasedEventSink({});
  const std::string second = controller_->createManualUserAction("B", false, platform::Date::now());
  controller_->completeManualUserAction(second);
  EXPECT_TRUE(state().retired.empty());
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(UserActionTest, StaleExpiriesDoNothing) {
  auto timers = std::make_shared<RecordingTimers>();
  make(timers);
  tap();
  timers->current = 2;  // the decision timer was restarted since generation 1 was armed
  // An expiry carries the generation its timer was armed with. Generation 1 is no longer current,
  // so the pending action must stay.
  controller_->timerDidExpire(UserActionTimerKind::decision, 1);
  EXPECT_TRUE(state().stateMachine.pendingUserAction);
  controller_->didTrigger(SignificantEvent::navigation);
  // Ends the pending navigation, so that an idle expiry could complete the action and only the old
  // generation holds it back.
  controller_->navigationEnriched(nowMs());
  controller_->timerDidExpire(UserActionTimerKind::idle, 1);
  controller_->timerDidExpire(UserActionTimerKind::maxDuration, 1);
  EXPECT_TRUE(state().stateMachine.activeUserAction);
  EXPECT_TRUE(sink_->userActionEvents().empty());
  // The same kind of expiry with the current generation 2 does complete the action.
  controller_->timerDidExpire(UserActionTimerKind::idle, 2);
  EXPECT_EQ(sink_->userActionEvents().size(), 1u);
}

// ---- programming interface ----------------------------------------------------------------------

TEST_F(UserActionTest, BlankNamesAreRefusedAndOthersSentAsGiven) {
  make();
  // The no-break space counts as blank as well, not only ASCII white space.
  for (const char* blank : {" ", "\n\t", "\u00a0", ""}) {
    log_->take();
    EXPECT_EQ(controller_->createManualUserAction(blank, false, platform::Date::now()), "");
    EXPECT_TRUE(logged("warning: Manual UA not created — name is empty or blank")) << blank;
  }
  const std::string id = controller_->createManualUserAction(" Pay ", false, platform::Date::now());
  ASSERT_EQ(id.size(), 16u);
  controller_->completeManualUserAction(id);
  const auto events = sink_->userActionEvents();
  ASSERT_EQ(events.size(), 1u);
  // The blank check looks at the name without changing it: the surrounding spaces are sent.
  EXPECT_EQ(events[0]->attributes().at("user_action.custom_name"), Value(" Pay "));
  EXPECT_EQ(events[0]->attributes().at("user_action.complete_reason"), Value("completed_by_api"));
}

TEST_F(UserActionTest, OperationsOnAnotherIdChangeNothing) {
  make();
  const std::string id = controller_->createManualUserAction("A", false, platform::Date::now());
  // Gives "k" a value first, so that a refused call that still wrote its 2 would show up below.
  controller_->addEventProperty(id, "k", Value(1));
  const struct {
    std::function<void()> call;
    std::string line;
  } cases[] = {
      {[&] { controller_->completeManualUserAction("x"); },
       "info: completeManualUserAction: id 'x' does not match active UA — ignoring"},
      {[&] { controller_->setCompleteAutomatically("x", true); },
       "info: setCompleteAutomatically: id 'x' does not match active UA — ignoring"},
      {[&] { EXPECT_FALSE(controller_->getCompleteAutomatically("x")); },
       "info: getCompleteAutomatically: id 'x' does not match active UA"},
      {[&] { controller_->addEventProperty("x", "k", Value(2)); },
       "info: addEventProperty: id 'x' does not match active UA — ignoring"},
  };
  for (const auto& c : cases) {
    c.call();
    EXPECT_TRUE(logged(c.line)) << c.line;
  }
  const auto active = state().stateMachine.activeUserAction;
  ASSERT_TRUE(active);
  EXPECT_EQ(active->customEventProperties, (ValueDict{{"k", Value(1)}}));
  EXPECT_FALSE(active->completeAutomatically);
}

TEST_F(UserActionTest, AutoCompletionUsesTheCurrentEndDelay) {
  make();
  const std::string id = controller_->createManualUserAction("A", false, platform::Date::now());
  // Changed after the action was opened: the delay of 300 ms must apply, not the 100 ms in force
  // at creation.
  config_->setApp([](AppConfigV4& app) { app.uaActivityEndDelayMs = 300; });
  controller_->setCompleteAutomatically(id, true);
  EXPECT_TRUE(controller_->getCompleteAutomatically(id));
  pump(0.299);
  // At 299 ms nothing has been sent; with the earlier delay the action would have ended at 100 ms.
  EXPECT_TRUE(sink_->userActionEvents().empty());
  pump(0.002);
  const auto events = sink_->userActionEvents();
  ASSERT_EQ(events.size(), 1u);
  // The idle timer ended it, so the reason is not the one used for completion through the API.
  EXPECT_EQ(events[0]->userAction().completeReason, Reason::completed);
}

TEST_F(UserActionTest, AppStartInterruptsAManualAction) {
  make();
  const std::string id = controller_->createManualUserAction("A", false, platform::Date::now());
  // The start is given in seconds and lies 2 s back, so the action starts at kT0Ms - 2000, before
  // the manual action it interrupts.
  controller_->appStartDetected(kUserActionT0 - 2);
  const auto active = state().stateMachine.activeUserAction;
  ASSERT_TRUE(active);
  EXPECT_EQ(active->actionType, Type::appStart);
  EXPECT_EQ(active->timing.startTime, kT0Ms - 2000);
  EXPECT_TRUE(active->isAppStartOngoing);
  EXPECT_EQ(active->context.interruptedInstanceId, id);
  const auto events = sink_->userActionEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->userAction().completeReason, Reason::interruptedByAutomatic);
  pump(1);  // an app start does not idle before its app-start event is enriched
  EXPECT_TRUE(state().stateMachine.activeUserAction);
}

TEST_F(UserActionTest, LocalSwitchBlocksOnlyAppStartActions) {
  properties_->addOverrides({{"QVXInstrumentAutoUserAction", Value(false)}});
  make();
  controller_->appStartDetected(kUserActionT0);
  EXPECT_TRUE(logged("info: Appstart user action not created, feature disabled"));
  EXPECT_FALSE(state().stateMachine.activeUserAction);
  // Creating an action by name does not depend on the local switch and still returns an id of 16
  // characters.
  EXPECT_EQ(controller_->createManualUserAction("A", false, platform::Date::now()).size(), 16u);
}

// ---- timers -------------------------------------------------------------------------------------

class RecordingExpiries final : public UserActionTimerDelegate {
 public:
  // Keeps the kind only and ignores the generation, as the test checks just which timers fire and
  // in what order.
  void timerDidExpire(UserActionTimerKind kind, std::uint64_t) override { kinds.push_back(kind); }
  std::vector<UserActionTimerKind> kinds;
};

TEST(UserActionTimerTest, StartedFromASerialQueueFiresOnceAtItsTime) {
  // Comes first, so that the timers made below run on manual time.
  platform::ScopedManualClock clock;
  auto timers = UserActionTimer::make(CoreTimer::make(), CoreTimer::make(), CoreTimer::make());
  auto expiries = std::make_shared<RecordingExpiries>();
  timers->setDelegate(expiries);
  auto queue = Dispatching::serial("test.queue");
  queue.async([&] {
    timers->startDecisionTimerAfter(100);
    // Had this timer not been replaced, it would fire at 50 ms and fail the first check at 99.9
    // ms.
    timers->startIdleTimerAfter(50);
    timers->startIdleTimerAfter(200);  // replaces the first idle timer
  });
  queue.sync([] {});  // the queue's thread has run the starts; the clock has not moved
  platform::RunLoop::main().runFor(0.0999);
  EXPECT_TRUE(expiries->kinds.empty());
  // 99.9 ms + 0.1 ms reaches the decision time of 100 ms exactly.
  platform::RunLoop::main().runFor(0.0001);
  EXPECT_EQ(expiries->kinds, std::vector<UserActionTimerKind>{UserActionTimerKind::decision});
  // Passes the 200 ms of the second idle timer. One entry for each kind shows that neither timer
  // repeats.
  platform::RunLoop::main().runFor(1);
  EXPECT_EQ(expiries->kinds, (std::vector<UserActionTimerKind>{UserActionTimerKind::decision,
                                                               UserActionTimerKind::idle}));
  // Armed while the delegate still exists, so that the expiry falls after it is gone.
  timers->startMaxDurationTimerAfter(100);
  expiries.reset();  // a gone delegate is told nothing
  platform::RunLoop::main().runFor(1);
  timers->cancelAll();
}

}  // namespace
}  // namespace qvx
