/*
 * Checks how hybrid application modes are converted to and from text, and how the bridge objects
 * pass view, user action and web request calls on to the agent. View calls end in a recording
 * double, while user action calls drive the real controller of the base fixture, whose state and
 * sink the tests read. The last test also sends events through the legacy API service and a
 * routing manager to that same controller, to show when an event is held, tagged with the action's
 * id or passed on at once.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Enrichment/beacon_event_legacy_api_service.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/HybridBridge/hybrid_application_mode.h"
#include "agent/ios-core/HybridBridge/hybrid_bridge_services.h"
#include "tests/agent/core/Communication/routing_manager_double.h"
#include "tests/agent/core/UserActions/user_action_fixture.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

TEST(HybridApplicationModeTest, TextForms) {
  using Helper = HybridApplicationModeHelper;
  using Mode = HybridApplicationMode;
  EXPECT_EQ(Helper::stringValue(Mode::cookies), "cookies");
  EXPECT_EQ(Helper::stringValue(Mode::useragent), "useragent");
  // A number outside the enum has no text; it does not fall back to a default name.
  EXPECT_EQ(Helper::stringValue(static_cast<Mode>(2)), std::nullopt);

  // Reading a mode ignores case and falls back to cookies for unknown or empty text. Only isValid
  // can therefore tell "web" from a real "cookies".
  struct Case {
    const char* text;
    Mode mode;
    bool valid;
  };
  for (const Case& c : {Case{"UserAgent", Mode::useragent, true}, Case{"web", Mode::cookies, false},
                        Case{"COOKIES", Mode::cookies, true}, Case{"", Mode::cookies, false}}) {
    EXPECT_EQ(Helper::mode(c.text), c.mode) << c.text;
    EXPECT_EQ(Helper::isValid(c.text), c.valid) << c.text;
  }

  // The mode is a plain number so that the table can hold 2, which is no declared mode. It matches
  // nothing, not even "cookies", although unknown text does fall back to cookies.
  struct Match {
    int mode;
    const char* text;
    bool matches;
  };
  for (const Match& m : {Match{0, "Cookies", true}, Match{1, "cookies", false},
                         Match{2, "cookies", false}, Match{1, "USERAGENT", true}}) {
    EXPECT_EQ(Helper::matches(static_cast<Mode>(m.mode), m.text), m.matches)
        << m.mode << " " << m.text;
  }
}

// Records the view context calls of the bridge.
class RecordingViewContext final : public ViewContextInternalProtocol, public ViewContext {
 public:
  std::shared_ptr<const Context> getCurrentContext() override { return nullptr; }
  void includeEvent(const ValueDict&) override {}
  // Only this overload records. The one that takes two strings does nothing, so a bridge that
  // called it instead would leave the list empty and fail the test.
  void startView(const ValueDict& fields) override { started.push_back(fields); }
  void startViewInternally(const std::optional<std::string>&,
                           const std::optional<std::string>&) override {}
  std::optional<ViewRecord> viewAt(std::int64_t) override { return std::nullopt; }
  bool emitBackgroundNavigationEvent() override { return false; }
  void onToBackground() override {}
  void onToForeground() override {}
  void startView(const std::optional<std::string>&, const std::optional<std::string>&) override {}
  void stopView() override { ++stopped; }

  std::vector<ValueDict> started;
  int stopped = 0;
};

TEST(HybridBridgeViewContextTest, FieldsStartAViewAndNothingLeavesItAlone) {
  auto view = std::make_shared<RecordingViewContext>();
  // One object fills both parameters, so calls through either interface end in the same record.
  HybridBridgeViewContext bridge(view, view);
  bridge.startViewWithFields(std::nullopt);
  EXPECT_TRUE(view->started.empty());
  const ValueDict fields{{"view.name", Value("Web checkout")}, {"custom", Value(1)}};
  bridge.startViewWithFields(fields);
  // The dictionary has to arrive unchanged, with the custom key and its number.
  EXPECT_EQ(view->started, std::vector<ValueDict>{fields});
  bridge.stopView();
  EXPECT_EQ(view->stopped, 1);
}

// The bridge over the real user action controller, with the significant-event fan-out the
// controller listens to.
class HybridBridgeUserActionTest : public UserActionTest {
 protected:
  // The controller is used right after make(), so that call must come first. Adding it as a
  // listener is what lets a request start reported to the bridge reach it.
  void SetUp() override {
    UserActionTest::SetUp();
    make();
    significantEvents_->addListener(controller_);
    bridge_ = std::make_shared<HybridBridgeUserAction>(controller_, significantEvents_);
  }

  std::shared_ptr<ProxySignificantEvent> significantEvents_ =
      std::make_shared<ProxySignificantEvent>();
  std::shared_ptr<HybridBridgeUserAction> bridge_;
};

TEST_F(HybridBridgeUserActionTest, TheCallersIdAddressesTheAction) {
  bridge_->createUserActionWithActionId("a1", "Pay", false, ValueDict{{"k", Value("v")}});
  const auto active = state().stateMachine.activeUserAction;
  ASSERT_TRUE(active);
  EXPECT_EQ(active->instanceId, "a1");  // created before the call returned

  bridge_->addEventPropertyWithActionId("a1", "items", Value(3));
  bridge_->completeUserActionWithActionId("b2");  // another id: ignored
  EXPECT_TRUE(state().stateMachine.activeUserAction);
  EXPECT_TRUE(sink_->userActionEvents().empty());

  // Only the matching id completes the action. The caller's id is then found in the sent event as
  // the instance id, and no action stays active.
  bridge_->completeUserActionWithActionId("a1");
  const auto events = sink_->userActionEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->attributes().at("user_action.instance_id"), Value("a1"));
  EXPECT_FALSE(state().stateMachine.activeUserAction);
}

// A tap alone leaves the action pending; the request start reported through the bridge turns it
// into the active one and is counted as its first request.
TEST_F(HybridBridgeUserActionTest, AReportedRequestStartActivatesThePendingAction) {
  config_->touch = false;
  tap();
  ASSERT_TRUE(state().stateMachine.pendingUserAction);
  bridge_->notifyWebRequestStarted();
  const auto active = state().stateMachine.activeUserAction;
  ASSERT_TRUE(active);
  EXPECT_EQ(active->metrics.requestsCount, 1);

  bridge_->setAutomaticUserActionDetectionWithEnabled(false);
  EXPECT_FALSE(state().isAutomaticDetectionEnabled);
}

// Hands interaction events to the controller, the others to enrichment, as the pipeline does.
class ForwardingManager final : public RoutingManagerDouble<> {
 public:
  void onDeferred(std::shared_ptr<BeaconEventBuildable> e) override { deferred.push_back(e); }
  void onEnriched(std::shared_ptr<BeaconEventBuildable> e) override { enriched.push_back(e); }
  std::vector<std::shared_ptr<BeaconEventBuildable>> deferred;
  std::vector<std::shared_ptr<BeaconEventBuildable>> enriched;
};

TEST_F(HybridBridgeUserActionTest, ForwardedEventsAreHeldTaggedOrSentAtOnce) {
  config_->touch = true;
  auto manager = std::make_shared<ForwardingManager>();
  // The same controller that the bridge drives, so a request start reported to the bridge can
  // release an event that was forwarded here.
  manager->handler = controller_;
  auto api = std::make_shared<BeaconEventLegacyAPIService>(nullptr, manager, log_, nullptr, nullptr);
  // Builds a new dictionary with the current time for each call. The three extra keys are what
  // make it an interaction event.
  const auto fields = [&](bool interaction) {
    ValueDict f{{"start_time", Value(nowMs())}, {"event.name", Value("web tap")}};
    if (interaction) {
      f["characteristics.has_user_interaction"] = true;
      f["interaction.type"] = "touch";
      f["ui_element.responder.detected_name"] = "Buy";
    }
    return f;
  };

  // An interaction event opens a pending action and waits with it, so nothing reaches enrichment
  // yet.
  api->forwardEvent(fields(true));
  EXPECT_TRUE(manager->enriched.empty());  // held by the controller
  ASSERT_TRUE(state().stateMachine.pendingUserAction);
  // Activating the action hands the held event to the sink, now tagged with the id of that action.
  bridge_->notifyWebRequestStarted();
  const auto active = state().stateMachine.activeUserAction;
  ASSERT_TRUE(active);
  const auto handed = sink_->events();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0]->attributes().at("user_action.instance_id"), Value(active->instanceId));
  EXPECT_EQ(handed[0]->attributes().at("event.name"), Value("web tap"));

  // Without an interaction the event goes straight to enrichment and gets no action id, even
  // though an action is active at this moment.
  api->forwardEvent(fields(false));
  ASSERT_EQ(manager->enriched.size(), 1u);
  EXPECT_EQ(manager->enriched[0]->attributes().count("user_action.instance_id"), 0u);

  // When the manager cannot schedule, even an interaction event is deferred instead of going to
  // the controller, so the sink still holds only the first event.
  manager->canSchedule = false;
  api->forwardEvent(fields(true));
  EXPECT_EQ(manager->deferred.size(), 1u);
  EXPECT_EQ(sink_->events().size(), 1u);
}

}  // namespace
}  // namespace qvx
