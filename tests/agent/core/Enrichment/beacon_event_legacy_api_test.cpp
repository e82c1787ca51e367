/*
 * Checks how the legacy event API service screens its arguments and hands events on. The fixture
 * builds the service around doubles that record instead of sending: a manager that notes the
 * scheduling path, a startup scheduler for app start events, and a logger. Calls made on the
 * service end either as an entry in one of these records or as a log line, and the tests compare
 * the two. One test builds a second service around an interceptor that keeps the forward actions,
 * to see what happens when they run late.
 */
#include "agent/ios-core/Enrichment/beacon_event_legacy_api_service.h"

#include <gtest/gtest.h>

#include "agent/ios-core/AppStartCaching/startup_event_scheduler.h"
#include "agent/ios-core/Enrichment/event_data.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Contracts/pre_schedule_handling.h"
#include "agent/ios-core/WebRequests/web_request_event.h"
#include "platform/foundation/values/ns_error.h"
#include "tests/agent/core/Communication/routing_manager_double.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

// Records which way of the scheduling path each event took; as its own pre-schedule handler it
// holds the events with a user interaction, as the user-action controller does.
class RecordingManager final : public RoutingManagerDouble<>, public PreScheduleHandling {
 public:
  void onDeferred(std::shared_ptr<BeaconEventBuildable> e) override { add("defer", *e); }
  void onEnriched(std::shared_ptr<BeaconEventBuildable> e) override { add("enrich", *e); }
  void scheduleWebRequestEvent(std::shared_ptr<const WebRequestEvent>,
                               std::shared_ptr<const WebRequestEventContext>) override {
    calls.push_back("webRequest");
  }
  // The value has to be the boolean true. The routing cases below show that the number 1 and the
  // text "true" do not count as a user interaction.
  bool shouldDelay(const BeaconEventBuildable& e) override {
    return EventJson::isTrue(e.attributes(), "characteristics.has_user_interaction");
  }
  void delay(std::shared_ptr<BeaconEventBuildable> e) override { add("delay", *e); }

  // Appends to the four vectors together, so index i means the same event in each of them.
  // scheduleWebRequestEvent adds to calls alone, so the indices no longer line up once a web
  // request has been recorded.
  void add(const char* member, const BeaconEventBuildable& event) {
    calls.push_back(member);
    attributes.push_back(event.attributes());
    custom.push_back(event.customAttributes());
    dispatch.push_back(event.dispatchType());
  }

  std::vector<std::string> calls;
  std::vector<ValueDict> attributes;
  std::vector<ValueDict> custom;
  std::vector<DispatchType> dispatch;
};

class RecordingScheduler final : public StartupEventScheduler {
 public:
  // Left empty on purpose for the counts below: an entry in forwarded can then come from the
  // cross-platform path alone.
  void scheduleNativeEvent(std::shared_ptr<BeaconEventBuildable>) override {}
  void scheduleCrossPlatformEvent(const ValueDict& fields,
                                  const std::vector<std::string>&) override {
    forwarded.push_back(fields);
  }
  std::vector<ValueDict> forwarded;
};

// Holds the forward action of every offer instead of running it.
class HoldingInterceptor final : public CrossPlatformEventIntercepting {
 public:
  // Returning true tells the service that the event has been taken over, so it must not send it
  // itself. The action is moved into held and can be run at any later time, even after the service
  // is gone.
  bool interceptIfNeeded(const ValueDict&, std::function<void()> forward) override {
    held.push_back(std::move(forward));
    return true;
  }
  std::vector<std::function<void()>> held;
};

struct ApiFixture : ::testing::Test {
  std::shared_ptr<RecordingManager> manager = std::make_shared<RecordingManager>();
  std::shared_ptr<RecordingScheduler> scheduler = std::make_shared<RecordingScheduler>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  // Members are initialised in the order of their declaration, and make() reads scheduler, manager
  // and logger. This member therefore has to stay below those three, or the service would be built
  // from pointers that are not yet set.
  std::shared_ptr<BeaconEventLegacyAPIService> api = make(nullptr);

  std::shared_ptr<BeaconEventLegacyAPIService> make(
      std::shared_ptr<CrossPlatformEventIntercepting> interceptor) {
    return std::make_shared<BeaconEventLegacyAPIService>(scheduler, manager, logger, nullptr,
                                                         std::move(interceptor));
  }
  // A none start time leaves the key out altogether, which is how the tests express an event
  // without one. Any other value replaces a "start_time" already present in more.
  ValueDict hybrid(Value startTime, ValueDict more = {}) {
    if (!startTime.isNone()) more["start_time"] = startTime;
    return more;
  }
};

// A missing argument ends the call with a warning and without an event. The list also covers an
// exception data object that exists but holds no exception, which is reported with a text of its
// own.
TEST_F(ApiFixture, AbsentArgumentsAreRefused) {
  const std::vector<std::pair<std::function<void()>, const char*>> cases = {
      {[&] { api->sendEvent(nullptr); }, "event data is nil"},
      {[&] { api->sendBizEventObjc(std::nullopt, ValueDict{}); }, "type is nil"},
      {[&] { api->sendBizEventObjc("t", std::nullopt); }, "attributes is nil"},
      {[&] { api->sendWebRequestEventObjc(nullptr, nullptr); }, "event is nil"},
      {[&] { api->sendErrorEventObjc(std::nullopt, 3); }, "name is nil"},
      {[&] { api->sendErrorEventObjc(std::nullopt, platform::NSError("D", 1)); }, "name is nil"},
      {[&] { api->sendExceptionEventObjc(nullptr); }, "exception event data is nil"},
      {[&] {
         api->sendExceptionEventObjc(
             std::make_shared<ExceptionEventData>(std::nullopt, logger, nullptr));
       },
       "exception event is nil"},
      {[&] { api->identifyUser(std::nullopt); }, "user id is nil"},
      {[&] { api->sendSessionPropertyEvent(nullptr); }, "session property event data is nil"},
  };
  for (const auto& [call, warning] : cases) {
    call();
    EXPECT_TRUE(logger->contains(std::string("warning: ") + warning)) << warning;
  }
  // Checked once after the loop: a single event slipping through in any case would leave an entry
  // here.
  EXPECT_TRUE(manager->calls.empty());
}

TEST_F(ApiFixture, EntryPointsBuildTheirEvents) {
  api->sendBizEventObjc("buy", ValueDict{});
  // An empty user id is a valid argument, unlike a missing one. It is sent on as the empty text,
  // as the check on user.identifier shows.
  api->identifyUser("");
  api->sendErrorEventObjc("E", 7);
  api->sendErrorEventObjc("E", platform::NSException("N", "R"));
  api->sendExceptionEventObjc(std::make_shared<ExceptionEventData>(
      platform::NSException("N", "R"), logger, nullptr));
  // The checks below index up to 4, so the test has to stop here if an event is missing.
  ASSERT_EQ(manager->calls.size(), 5u);
  EXPECT_EQ(manager->dispatch[0], DispatchType::priority);
  EXPECT_TRUE(manager->custom[0].empty());
  EXPECT_EQ(manager->attributes[1].at("user.identifier"), Value(""));
  const char* legacy = "qv.support.is_legacy_api_reported";
  // In call order: business event no, user identification yes, error with a code yes, error with
  // an exception yes, exception data object no. The last one reports an exception too but does not
  // carry the legacy mark.
  const std::vector<bool> marked = {false, true, true, true, false};
  for (std::size_t i = 0; i < marked.size(); ++i) {
    EXPECT_EQ(manager->attributes[i].contains(legacy), marked[i]) << i;
  }
  EXPECT_EQ(manager->attributes[2].at("error.code"), Value(7));
}

// The first case has a user interaction as well, yet ends in "defer": whether the manager can
// schedule is decided before the handler is asked to delay. The remaining cases can schedule and
// differ just in the interaction value.
TEST_F(ApiFixture, Routing) {
  struct Case {
    const char* label;
    bool canSchedule;
    Value interaction;  // "characteristics.has_user_interaction", none when absent
    const char* member;
  };
  const std::vector<Case> cases = {
      {"cannot schedule", false, true, "defer"},
      {"interaction true", true, true, "delay"},
      {"interaction 1", true, 1, "enrich"},
      {"interaction \"true\"", true, "true", "enrich"},
      {"plain", true, Value(), "enrich"},
  };
  // Makes the manager its own handler, so that shouldDelay and delay above take part in the
  // routing.
  manager->handler = manager;
  for (const Case& c : cases) {
    manager->calls.clear();
    manager->canSchedule = c.canSchedule;
    ValueDict more;
    if (!c.interaction.isNone()) more["characteristics.has_user_interaction"] = c.interaction;
    // A start time of 0 is accepted, so the outcome depends on the routing conditions alone.
    api->forwardEvent(hybrid(std::int64_t{0}, more));
    EXPECT_EQ(manager->calls, std::vector<std::string>{c.member}) << c.label;
  }
  manager->calls.clear();
  // canSchedule is still true from the last case. The web request goes to its own manager method
  // and shows up neither as "enrich" nor as "delay".
  api->sendWebRequestEventObjc(std::make_shared<WebRequestEvent>(), nullptr);
  EXPECT_EQ(manager->calls, std::vector<std::string>{"webRequest"});
  // Undoes the reference from the manager to itself, which would otherwise outlast the test if the
  // handler is held by an owning pointer.
  manager->handler.reset();
}

// The start time must be an integer of at least 0: -5, an absent value and the text "x" are
// refused, and 0 is the lowest value that passes.
TEST_F(ApiFixture, ForwardedEventsNeedAValidStartTime) {
  struct Case {
    Value startTime;
    bool sent;
  };
  for (const Case& c : std::vector<Case>{{std::int64_t{-5}, false},
                                         {Value(), false},
                                         {"x", false},
                                         {std::int64_t{0}, true}}) {
    manager->calls.clear();
    api->forwardEvent(hybrid(c.startTime));
    EXPECT_EQ(manager->calls.size(), c.sent ? 1u : 0u) << c.startTime.description();
  }
  // Missing fields are treated like fields without a start time, and the log line shows them as
  // nil.
  api->forwardEvent(std::nullopt);
  EXPECT_TRUE(logger->contains(
      "info: Hybrid bridge forwarded event with fields nil does not contain valid start time."));

  // Both events have a valid start time, so the characteristic alone decides. With false the event
  // is dropped and logged, with true it goes to the startup scheduler, which leaves one forwarded
  // entry. The log line names the keys of the fields without their values.
  api->forwardAppStartEvent(hybrid(std::int64_t{1}, {{"characteristics.has_app_start", false}}),
                            {});
  api->forwardAppStartEvent(hybrid(std::int64_t{1}, {{"characteristics.has_app_start", true}}),
                            {});
  EXPECT_EQ(scheduler->forwarded.size(), 1u);
  EXPECT_TRUE(logger->contains(
      "info: Hybrid bridge forwarded app start event will dropped, as it does not have the "
      "required characteristic. Fields: [characteristics.has_app_start, start_time]"));
}

TEST_F(ApiFixture, InterceptedEventRunsOnceAndNeverAfterTheApiIsGone) {
  auto interceptor = std::make_shared<HoldingInterceptor>();
  auto intercepted = make(interceptor);
  // Two events are offered, so that one action can run while the service lives and the other after
  // it has been destroyed.
  intercepted->forwardEvent(hybrid(std::int64_t{1}));
  intercepted->forwardEvent(hybrid(std::int64_t{2}));
  EXPECT_TRUE(manager->calls.empty());
  interceptor->held[0]();
  EXPECT_EQ(manager->calls, std::vector<std::string>{"enrich"});
  // This was the last owner held by the test. The stored action must not own the service: if it
  // did, the service would live on, and running held[1] would add a second call.
  intercepted.reset();
  interceptor->held[1]();
  EXPECT_EQ(manager->calls.size(), 1u);
}

}  // namespace
}  // namespace qvx
