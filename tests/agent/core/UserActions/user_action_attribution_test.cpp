/*
 * Checks how events are tied to user actions and what that does to the actions. Completed actions
 * are first held as retired; enriching an action's own event releases it, or buries it in the
 * graveyard while requests or an app start are outstanding. Late requests are matched by start
 * time against the interval of an action and lower its pending count. The registry is tested alone
 * first, then through the enricher and controller, where the tests read state() snapshots. The
 * last tests cover error counting, the attributes of the finished events and the equality of
 * action records.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/ios-core/UserActions/user_action_enricher.h"
#include "agent/ios-core/UserActions/user_event.h"
#include "tests/agent/core/UserActions/user_action_fixture.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

// Starts from a pending action and fills in by hand what completion would set. The generated id is
// replaced by a short one, so that tests can look the action up and compare lists of ids.
UserAction completed(std::string id, std::int64_t start, std::int64_t duration,
                     std::int64_t pendingRequests = 0) {
  UserAction action = UserActionFactory::makePendingUserAction(start, {});
  action.instanceId = std::move(id);
  action.timing.duration = duration;
  action.completeReason = UserAction::CompleteReason::completed;
  action.metrics.pendingRequestCount = pendingRequests;
  return action;
}

std::vector<std::string> idsOf(const std::vector<UserAction>& list) {
  std::vector<std::string> ids;
  for (const auto& action : list) ids.push_back(action.instanceId);
  return ids;
}

// Start and duration are in milliseconds; with the default duration the request ends where it
// starts.
ValueDict request(std::int64_t start, std::int64_t duration = 0) {
  return {{"characteristics.has_request", Value(true)},
          {"start_time", Value(start)},
          {"duration", Value(duration)}};
}

std::optional<std::string> instanceIdOf(const ValueDict& attributes) {
  const auto found = attributes.find("user_action.instance_id");
  return found == attributes.end() ? std::nullopt : found->second.asString();
}

// ---- the registry -------------------------------------------------------------------------------

TEST(UserActionRegistryTest, BuriedActionLeavesAfterItsOutstandingRequests) {
  UserActionRegistry registry(std::make_shared<RecordingLogger>());
  // Two requests are outstanding, so the entry must survive the first completion (2 to 1) and go
  // with the second (1 to 0).
  registry.retire(completed("a", 1000, 500, 2));
  registry.bury(*registry.retiredUserAction("a"));
  EXPECT_TRUE(registry.retiredUserActions().empty());
  registry.webRequestCompleted("a");
  ASSERT_TRUE(registry.graveyardUserAction("a"));
  EXPECT_EQ(registry.graveyardUserAction("a")->metrics.pendingRequestCount, 1);
  registry.webRequestCompleted("a");
  EXPECT_TRUE(registry.graveyardUserActions().empty());

  // An outstanding app start keeps an entry at count 0 until it too is done.
  UserAction appStart = completed("s", 1000, 500, 1);
  appStart.isAppStartOngoing = true;
  registry.bury(appStart);
  registry.webRequestCompleted("s");
  // The count is now 0, so only the ongoing app start keeps the entry.
  ASSERT_TRUE(registry.graveyardUserAction("s"));
  registry.appStartCompleted("s");
  EXPECT_TRUE(registry.graveyardUserActions().empty());
  registry.webRequestCompleted("unknown");  // no entry: nothing happens
}

TEST(UserActionRegistryTest, BurialPurgesEntriesOlderThanNineMinutesBeforeItsEnd) {
  UserActionRegistry registry(std::make_shared<RecordingLogger>());
  const std::int64_t end = 2000000;
  // The limit is set by the end of the last buried action: (2000000 - 1000) + 1000 = 2000000, less
  // 540000 ms gives 1460000. "early" lies at 1459999 and is dropped, while "edge" lies exactly on
  // the limit and stays.
  registry.bury(completed("early", end - 540001, 0, 1));
  registry.bury(completed("edge", end - 540000, 0, 1));
  registry.bury(completed("latest", end - 1000, 1000, 1));
  EXPECT_EQ(idsOf(registry.graveyardUserActions()), (std::vector<std::string>{"edge", "latest"}));
}

TEST(UserActionRegistryTest, IntervalsIncludeBothEndsAndNeedADuration) {
  std::vector<UserAction> list{completed("open", 0, 0), completed("a", 1000, 500)};
  // Without a duration the interval has no end, so this action matches nothing, not even its own
  // start time 0 looked up below.
  list[0].timing.duration.reset();
  // 1000 + 500 = 1500 is the last millisecond that still belongs to "a"; 999 is just before its
  // first.
  EXPECT_EQ(UserActionRegistry::findUserAction(list, 1500)->instanceId, "a");
  EXPECT_EQ(UserActionRegistry::findUserAction(list, 1000)->instanceId, "a");
  EXPECT_FALSE(UserActionRegistry::findUserAction(list, 999));
  EXPECT_FALSE(UserActionRegistry::findUserAction(list, 0));
}

// ---- attribution through the enricher -----------------------------------------------------------

class AttributionTest : public UserActionTest {
 protected:
  void SetUp() override {
    UserActionTest::SetUp();
    make();
    // Comes after make(), because the enricher is given the controller that the tests go on to
    // use.
    enricher_ = std::make_shared<UserActionEnricher>(controller_);
  }
  // Takes the attributes by value, so a test can pass a temporary or an event's own attributes and
  // gets back the enriched copy.
  ValueDict enrich(ValueDict attributes) {
    enricher_->enrich(attributes);
    return attributes;
  }
  // A manual action over [start, start + duration] with `requests` requests still running, retired.
  std::string retiredAction(std::int64_t start, std::int64_t duration, int requests) {
    // The clock takes seconds while the arguments are milliseconds: start 1000 with duration 500
    // sets it to 1.0 here and to 1.5 before completion.
    clock_->setWallTime(static_cast<double>(start) / 1000);
    const std::string id = controller_->createManualUserAction("A", false, platform::Date::now());
    // The requests must start while the action is active, or they would not be counted as its own.
    // Completing by id does not wait for them, which leaves them pending on the retired action.
    for (int i = 0; i < requests; ++i) controller_->didTrigger(SignificantEvent::webRequestStarted);
    clock_->setWallTime(static_cast<double>(start + duration) / 1000);
    controller_->completeManualUserAction(id);
    return id;
  }
  std::shared_ptr<UserActionEnricher> enricher_;
};

TEST_F(AttributionTest, LateRequestsMatchTheRetiredActionByTime) {
  const std::string id = retiredAction(1000, 500, 1);
  // The start time 1000 falls on the first millisecond of the interval, and the match lowers the
  // pending count from 1 to 0.
  EXPECT_EQ(instanceIdOf(enrich(request(1000))), id);
  EXPECT_EQ(state().retired.front().metrics.pendingRequestCount, 0);
  // A further request at the closing edge 1500 still gets the id, but the count stays at 0 and
  // does not go negative.
  EXPECT_EQ(instanceIdOf(enrich(request(1500))), id);
  EXPECT_EQ(state().retired.front().metrics.pendingRequestCount, 0);
  EXPECT_FALSE(instanceIdOf(enrich(request(999))));
}

TEST_F(AttributionTest, ActionEventReleasesOrBuriesTheAction) {
  const std::string id = retiredAction(1000, 500, 2);
  const auto events = sink_->userActionEvents();
  ASSERT_EQ(events.size(), 1u);
  // Enriching the action's own event takes it off the retired list. Two requests are still
  // running, so it moves to the graveyard instead of disappearing.
  enrich(events[0]->attributes());
  auto s = state();
  EXPECT_TRUE(s.retired.empty());
  EXPECT_EQ(idsOf(s.graveyard), std::vector<std::string>{id});
  // Both start times lie within 1000 to 1500, so the buried action is found by time and its count
  // goes from 2 to 1 to 0, which removes it.
  enrich(request(1100));
  enrich(request(1200));
  EXPECT_TRUE(state().graveyard.empty());
}

TEST_F(AttributionTest, PlainEventsTakeTheOldestRetiredIdAndInteractionsNone) {
  // Nothing is active or retired yet, so there is no id to give.
  EXPECT_FALSE(instanceIdOf(enrich({{"name", Value("custom")}})));
  const std::string oldest = retiredAction(1000, 500, 0);
  retiredAction(2000, 500, 0);
  // The event has no start time to match, so the first retired action is taken although a newer
  // one exists.
  EXPECT_EQ(instanceIdOf(enrich({{"characteristics.has_error", Value(true)}})), oldest);
  EXPECT_FALSE(instanceIdOf(enrich({{"characteristics.has_user_interaction", Value(true)}})));
  // A flag counts only as the Boolean true.
  EXPECT_EQ(instanceIdOf(enrich({{"characteristics.has_user_interaction", Value(1)}})), oldest);
}

TEST_F(AttributionTest, ApiRequestCountsWithoutHoldingTheAction) {
  // The second argument lets the action complete by itself once it is idle, which the pump below
  // relies on.
  const std::string id = controller_->createManualUserAction("A", true, platform::Date::now());
  ValueDict manual = request(nowMs(), 300);
  manual["characteristics.is_api_reported"] = Value(true);
  EXPECT_EQ(instanceIdOf(enrich(manual)), id);
  const auto active = state().stateMachine.activeUserAction;
  // A request reported through the API adds to the total but not to the pending count, so nothing
  // holds the action open.
  EXPECT_EQ(active->metrics.requestsCount, 1);
  EXPECT_EQ(active->metrics.pendingRequestCount, 0);
  pump(0.1);
  const auto events = sink_->userActionEvents();
  ASSERT_EQ(events.size(), 1u);
  // The duration is 300 although only 100 ms were pumped: the end comes from the request's start
  // plus duration, not from the moment of completion.
  EXPECT_EQ(events[0]->userAction().timing.duration, 300);
}

TEST_F(AttributionTest, AppStartTypeIsRecordedOnlyWhileActive) {
  const auto appStartEvent = [](std::int64_t start) {
    return ValueDict{{"characteristics.has_app_start", Value(true)},
                     {"start_time", Value(start)},
                     {"duration", Value(400)},
                     {"app_start.type", Value("warm")}};
  };
  // The argument is in seconds, so this start lies at kT0Ms - 1000, the same start time as in the
  // event enriched next.
  controller_->appStartDetected(kUserActionT0 - 1);
  const std::string id = state().stateMachine.activeUserAction->instanceId;
  EXPECT_EQ(instanceIdOf(enrich(appStartEvent(kT0Ms - 1000))), id);
  // The app-start event has ended the wait for it, so the idle delay can run out and complete the
  // action.
  pump(0.1);
  auto events = sink_->userActionEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->attributes().at("app_start.type"), Value("warm"));
  EXPECT_EQ(events[0]->attributes().at("duration"), Value(std::int64_t{400}));

  controller_->appStartDetected(kUserActionT0);
  // Completes the second action before its app-start event has arrived, so its own event goes out
  // without a type.
  controller_->onToBackground();
  events = sink_->userActionEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]->attributes().count("app_start.type"), 0u);
  enrich(events[1]->attributes());
  ASSERT_EQ(state().graveyard.size(), 1u);  // waiting for its app-start event
  // Too late to add the type to the event already sent, but it ends the wait and empties the
  // graveyard.
  enrich(appStartEvent(kT0Ms));
  EXPECT_TRUE(state().graveyard.empty());
}

// ---- errors -------------------------------------------------------------------------------------

TEST_F(AttributionTest, OnlyTheActiveActionCountsErrors) {
  const std::string id = controller_->createManualUserAction("A", false, platform::Date::now());
  // Of the three errors only this one carries the active action's id. One with another id and one
  // with no id leave the count at 1.
  controller_->includeEvent(
      {{"user_action.instance_id", Value(id)}, {"characteristics.has_error", Value(true)}});
  controller_->includeEvent(
      {{"user_action.instance_id", Value("other")}, {"characteristics.has_error", Value(true)}});
  controller_->includeEvent({{"characteristics.has_error", Value(true)}});
  EXPECT_EQ(state().stateMachine.activeUserAction->metrics.errors.errorCount, 1);
}

TEST(UserActionErrorAggregatorTest, CountsByStatusAndFlags) {
  struct Case {
    ValueDict attributes;
    ErrorSummary expected;
  };
  const auto req = [](ValueDict extra) {
    extra["characteristics.has_request"] = Value(true);
    return extra;
  };
  // The six numbers are errors, exceptions, 4xx, 5xx, other HTTP failures and request failures
  // without a status. A 4xx or 5xx status counts by itself, and a failure flag does not count it
  // twice. A 302 or a missing status counts only with a failure or error flag.
  const Case cases[] = {
      {req({{"http.response.status_code", Value(404)}}), {0, 0, 1, 0, 0, 0}},
      {req({{"http.response.status_code", Value(404)},
            {"characteristics.has_failed_request", Value(true)}}),
       {0, 0, 1, 0, 0, 0}},
      {req({{"http.response.status_code", Value(302)}}), {}},
      {req({{"http.response.status_code", Value(302)},
            {"characteristics.has_failed_request", Value(true)}}),
       {0, 0, 0, 0, 1, 0}},
      {req({}), {}},
      {req({{"characteristics.has_failed_request", Value(true)}}), {0, 0, 0, 0, 0, 1}},
      {req({{"characteristics.has_error", Value(true)}}), {1, 0, 0, 0, 0, 1}},
      {req({{"http.response.status_code", Value(503)}, {"characteristics.has_error", Value(true)}}),
       {1, 0, 0, 1, 0, 0}},
      {{{"characteristics.has_exception", Value(true)}, {"characteristics.has_error", Value(true)}},
       {1, 1, 0, 0, 0, 0}},
      {{{"http.response.status_code", Value(500)}}, {}},  // not a request
  };
  for (const Case& c : cases) {
    // Aggregation starts from an empty summary, so the result is what this one event adds.
    EXPECT_EQ(UserActionErrorAggregator::aggregate({}, c.attributes), c.expected)
        << Value(c.attributes).description();
  }
}

// ---- events -------------------------------------------------------------------------------------

TEST(UserActionEventTest, AttributesKeysAndTypes) {
  UserAction action = completed("ua1", 1000, 260, 0);
  action.actionType = UserAction::ActionType::sameView;
  action.metrics.requestsCount = 1;
  action.metrics.errors.errorHttp5xxCount = 2;
  // Neither the missing element name nor the interaction's start time 900 has a key in the
  // expected attributes. The whole dictionary is compared, so an additional key would fail the
  // test.
  action.context.interaction = UserAction::Interaction{"touch", std::nullopt, "text", 900};
  const UserActionEvent event(action);
  const ValueDict expected{
      {"characteristics.has_user_action", Value(true)},
      {"user_action.instance_id", Value("ua1")},
      {"user_action.type", Value("same_view")},
      {"user_action.complete_reason", Value("completed")},
      {"start_time", Value(std::int64_t{1000})},
      {"duration", Value(std::int64_t{260})},
      {"user_action.navigation_count", Value(std::int64_t{0})},
      {"user_action.requests.count", Value(std::int64_t{1})},
      {"user_action.requests.pending_request_count", Value(std::int64_t{0})},
      {"error.count", Value(std::int64_t{0})},
      {"error.exception_count", Value(std::int64_t{0})},
      {"error.http_4xx_count", Value(std::int64_t{0})},
      {"error.http_5xx_count", Value(std::int64_t{2})},
      {"error.http_other_count", Value(std::int64_t{0})},
      {"error.request_other_count", Value(std::int64_t{0})},
      {"interaction.type", Value("touch")},
      {"ui_element.name_origin", Value("text")},
  };
  EXPECT_EQ(event.attributes(), expected);
  EXPECT_EQ(event.dispatchType(), DispatchType::normal);

  UserAction hybrid = completed("h", 1, 2);
  hybrid.actionType = UserAction::ActionType::api;
  hybrid.context.customName = "Pay";
  // The type given here clashes with the action's own type on purpose. The action's value "api"
  // must win, while the unrelated key passes through.
  hybrid.hybridInternalProperties = {{"user_action.type", Value("navigation")},
                                     {"hybrid.key", Value(7)}};
  hybrid.customEventProperties = {{"k", Value("v")}};
  // Without a reason the event still has to report one, and falls back to "completed".
  hybrid.completeReason.reset();
  const UserActionEvent hybridEvent(hybrid);
  const auto attributes = hybridEvent.attributes();
  EXPECT_EQ(attributes.at("user_action.type"), Value("api"));
  EXPECT_EQ(attributes.at("hybrid.key"), Value(7));
  EXPECT_EQ(attributes.at("characteristics.is_api_reported"), Value(true));
  EXPECT_EQ(attributes.at("user_action.custom_name"), Value("Pay"));
  EXPECT_EQ(attributes.at("user_action.complete_reason"), Value("completed"));
  // Custom properties are kept apart from the event's own attributes and read through their own
  // accessor.
  EXPECT_EQ(hybridEvent.customAttributes(), (ValueDict{{"k", Value("v")}}));
}

TEST(UserEventTest, EventPropertiesFlagAndApiMarker) {
  struct Case {
    ValueDict custom;
    bool flagged;
  };
  // The flag depends on the start of the key only: "event_propertiesX" sets it even without a dot,
  // and "duration" does not.
  const Case cases[] = {{{}, false},
                        {{{"duration", Value(5)}}, false},
                        {{{"event_properties.colour", Value("red")}}, true},
                        {{{"event_propertiesX", Value(1)}}, true}};
  for (const Case& c : cases) {
    // The marker is passed in as false to show that the event overwrites it with true.
    const UserEvent event(
        c.custom, {{"characteristics.is_api_reported", Value(false)}, {"internal", Value(1)}});
    ValueDict expected{{"characteristics.is_api_reported", Value(true)}, {"internal", Value(1)}};
    if (c.flagged) expected["characteristics.has_event_properties"] = Value(true);
    EXPECT_EQ(event.attributes(), expected);
    EXPECT_EQ(event.customAttributes(), c.custom);
  }
}

TEST(UserActionRecordTest, RawValuesFactoryAndEquality) {
  EXPECT_EQ(UserAction::completeReasonFromRawValue("interrupted_by_api"),
            UserAction::CompleteReason::interruptedByApi);
  // An unknown raw value gives no reason rather than a default one.
  EXPECT_FALSE(UserAction::completeReasonFromRawValue("done"));
  EXPECT_EQ(UserAction::actionTypeFromRawValue("app_start"), UserAction::ActionType::appStart);
  UserAction a = UserActionFactory::makeAppStartUserAction(5, {});
  EXPECT_TRUE(a.isAppStartOngoing);
  EXPECT_FALSE(a.isTypeAdaptive());
  UserAction b = a;
  // Equality leaves out both property dictionaries, so two actions that differ only there compare
  // equal. A changed metric does make them unequal.
  b.customEventProperties["k"] = Value(1);
  b.hybridInternalProperties["h"] = Value(2);
  EXPECT_EQ(a, b);
  b.metrics.errors.errorCount = 1;
  EXPECT_NE(a, b);
  // The same start time still gives two different ids, so an id never follows from the start time
  // alone.
  EXPECT_NE(UserActionFactory::makePendingUserAction(5, {}).instanceId,
            UserActionFactory::makePendingUserAction(5, {}).instanceId);
}

}  // namespace
}  // namespace qvx
