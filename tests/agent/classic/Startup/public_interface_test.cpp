#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/classic/Quorvane/Actions/hybrid_bridge.h"
#include "agent/classic/Quorvane/Actions/qvx_event.h"
#include "agent/classic/Quorvane/Actions/qvx_event_builders.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Startup/quorvane_swiftui.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_runtime_properties.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Context/view_context.h"
#include "agent/ios-core/Contracts/beacon_event_legacy_api.h"
#include "agent/ios-core/Enrichment/geolocation_provider.h"
#include "agent/ios-core/Enrichment/modify_event_handler.h"
#include "platform/corelocation/cl_location.h"
#include "platform/foundation/threads/thread.h"
#include "platform/runtime/exception.h"
#include "platform/uikit/ui_control.h"
#include "tests/agent/classic/action_fixture.h"

namespace qvx::testing {
namespace {

using platform::Value;

class PublicInterfaceTest : public ActionTest {};

// An overlong id is accepted, not refused: 300 characters are cut to 250 and the call still
// returns 2, so the cut can only be noticed through the last error code and message.
TEST_F(PublicInterfaceTest, ALongUserIdIsCutAndRecordedAsTheLastError) {
  EXPECT_EQ(Quorvane::identifyUser(std::string(300, 'u')), 2);
  EXPECT_EQ(session_->userTag(), std::string(250, 'u'));
  EXPECT_EQ(Quorvane::lastErrorCode(), -11);
  EXPECT_EQ(Quorvane::lastErrorMsg(), "Truncated user id");
  EXPECT_EQ(Quorvane::identifyUser(std::nullopt), 2);  // clears the tag, still queued
  EXPECT_EQ(session_->userTag(), std::nullopt);
  // Both calls leave a record, the clearing one as well, hence two.
  EXPECT_EQ(db_->insertedCopy().size(), 2u);
}

TEST_F(PublicInterfaceTest, OnlyALocationObjectIsALocation) {
  auto location = platform::CLLocation::make(48.2, 16.4);
  EXPECT_EQ(Quorvane::setGpsLocation(location), 2);
  EXPECT_EQ(globals_->gpsLocation(), location);
  // A `UIView` object is an object of the wrong class, and null is no object at all. Both are
  // refused with -5, and the location stored before has to survive both refusals.
  auto notALocation = platform::UIView::make(platform::UIControl::staticClass());
  EXPECT_EQ(Quorvane::setGpsLocation(notALocation), -5);
  EXPECT_EQ(Quorvane::setGpsLocation(nullptr), -5);
  EXPECT_EQ(globals_->gpsLocation(), location);
  // The core module's events carry it too (cut to two decimal places).
  const auto core = Assembly::shared().getGeolocationProvider()->location();
  // 48.2 has a single decimal place, so the cut to two places leaves it unchanged and the
  // comparison can use the full value.
  ASSERT_NE(core, nullptr);
  EXPECT_DOUBLE_EQ(core->coordinate().latitude, 48.2);
}

// Modifiers are registered and then run by the shared handler. One that returns a changed event
// replaces the fields, one that returns a null pointer drops the event, and `modify` reports a
// drop as `nullopt`. Adding null registers nothing and gives back null.
TEST_F(PublicInterfaceTest, EventModifiersChangeOrDropEventsUntilRemoved) {
  auto handler = Assembly::shared().modifyEventHandler();
  const platform::ValueDict event{{"name", Value("tap")}};
  EXPECT_EQ(Quorvane::addEventModifier(nullptr), nullptr);

  std::vector<std::string> seen;
  // The lambda holds `seen` by reference, so it has to be removed before the test ends; the
  // handler comes from the shared assembly and could otherwise call it after `seen` is gone.
  auto renamer = Quorvane::addEventModifier([&](std::shared_ptr<QVXModifyableEvent> e) {
    seen.push_back(e->fields["name"].asString().value_or(""));
    e->fields["name"] = Value("renamed");
    return e;
  });
  ASSERT_NE(renamer, nullptr);
  EXPECT_EQ(handler->modify(event), (platform::ValueDict{{"name", Value("renamed")}}));
  EXPECT_EQ(seen, std::vector<std::string>{"tap"});

  auto dropper = Quorvane::addEventModifier(
      [](std::shared_ptr<QVXModifyableEvent>) { return std::shared_ptr<QVXModifyableEvent>(); });
  EXPECT_EQ(handler->modify(event), std::nullopt);

  Quorvane::removeEventModifier(dropper);
  Quorvane::removeEventModifier(renamer);
  // Null is what a refused registration returns, so removing it has to be harmless.
  Quorvane::removeEventModifier(nullptr);
  EXPECT_EQ(handler->modify(event), event);
  // The renamer ran for the first two `modify` calls, including the one that the dropper ended,
  // and no longer ran for the third. That makes two entries.
  EXPECT_EQ(seen.size(), 2u);
}

// The first load entry passes and leaves the main thread tagged; a second one finds the tag and
// raises. Untagging makes a further load possible, but only from the main thread.
TEST_F(PublicInterfaceTest, ASecondCopyOfTheAgentRaisesAtLoad) {
  setProperties({{"QVXAutoStart", Value(false)}});
  EXPECT_NO_THROW(QVXAgentLibraryLoadEntry());
  try {
    QVXAgentLibraryLoadEntry();
    ADD_FAILURE() << "no exception";
  } catch (const platform::NSException& e) {
    EXPECT_EQ(e.name(), "MultipleAgentInstancesFound");
  }
  Quorvane::untagMainThread();
  EXPECT_NO_THROW(Quorvane::load());
  std::string raised;
  // The exception is caught inside the thread, because one that leaves a `std::thread` function
  // ends the process. Its name travels out through `raised`, which is read only after the join.
  std::thread other([&] {
    try {
      Quorvane::untagMainThread();
    } catch (const platform::NSException& e) {
      raised = e.name();
    }
  });
  other.join();
  EXPECT_EQ(raised, "QVXShouldNotBeThatHard");
}

// With no stored choice the answer is false, even though `setPrivacy(true)` ran before; after that
// the answer follows the stored value in both directions.
TEST_F(PublicInterfaceTest, ScreenRecordOptInIsTheStoredChoice) {
  setPrivacy(true);
  EXPECT_FALSE(Quorvane::screenRecordOptedIn());  // absent
  for (const bool stored : {false, true}) {
    QVXRuntimeProperties::sharedInstance()->setScreenRecordOptedIn(Value(stored));
    EXPECT_EQ(Quorvane::screenRecordOptedIn(), stored);
  }
}

// ---- hybrid bridge -----------------------------------------------------------------------------

class ForwardedEvents final : public BeaconEventLegacyAPI {
 public:
  void sendErrorEventObjc(const std::optional<std::string>&, int64_t) override {}
  void sendErrorEventObjc(const std::optional<std::string>&,
                          const platform::NSException&) override {}
  void sendErrorEventObjc(const std::optional<std::string>&, const platform::NSError&) override {}
  void forwardEvent(const std::optional<platform::ValueDict>&) override { ++events; }
  void sendEvent(const std::shared_ptr<CustomEventData>&) override { ++custom; }
  // The counters run on over all cases of a test, so the tests compare the value before and after
  // each call instead of resetting them. The error overloads count nothing.
  int events = 0;
  int custom = 0;
};

// Each of the first three rows closes exactly one gate and leaves the other two open, so the
// logged line identifies the gate that stopped the event. The last row shows that level 1 is
// already enough to pass.
TEST_F(PublicInterfaceTest, AnEventPassesThreeGatesInOrder) {
  auto forwarded = std::make_shared<ForwardedEvents>();
  SingletonScopeContainer::registerInstance<BeaconEventLegacyAPI>(forwarded);
  struct Case {
    bool pipelineTakesEvents;
    bool running;
    int32_t level;
    const char* line;  // none: forwarded
  };
  const Case cases[] = {
      {false, true, 2, "Not sending event - 3rd gen communication manager not active"},
      {true, false, 2, "Not sending event - excution not allowed"},
      {true, true, 0, "Not sending event - data collection level is lower than Performance"},
      {true, true, 1, nullptr},
  };
  // The event wraps a null pointer: the gates depend on the agent's state and not on the event's
  // content, so the open row still forwards it.
  const QVXEventData event(std::shared_ptr<CustomEventData>{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "forwarded");
    pipeline_->canSchedule = c.pipelineTakesEvents;
    globals_->setRunning(c.running);
    setPrivacy(true, c.level);
    const int before = forwarded->custom;
    Quorvane::sendEvent(event);
    EXPECT_EQ(forwarded->custom - before, c.line ? 0 : 1);
    if (c.line) {
      EXPECT_EQ(linesWith(c.line).size(), 1u);
    }
  }
}

// An event counts as a crash when `has_crash` is 1 or true. With the level at 0 only the crash
// opt-in lets an event through, so the rows with 0, false, 2 and "x" are held back, and the last
// two also log why their value is unusable.
TEST_F(PublicInterfaceTest, CrashEventsPassTheBridgeWithTheCrashOptInOthersNeedPerformanceData) {
  auto forwarded = std::make_shared<ForwardedEvents>();
  SingletonScopeContainer::registerInstance<BeaconEventLegacyAPI>(forwarded);
  setPrivacy(true, 0);  // no performance data
  QVXRuntimeProperties::sharedInstance()->setOptInCrashes(Value(true));
  struct Case {
    Value hasCrash;
    bool crash;
    bool forwarded;
  };
  const Case cases[] = {
      {Value(int64_t{1}), true, true},   {Value(true), true, true},
      {Value(int64_t{0}), false, false}, {Value(false), false, false},
      {Value(int64_t{2}), false, false}, {Value("x"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hasCrash.description());
    const platform::ValueDict fields{{"has_crash", c.hasCrash}};
    EXPECT_EQ(HybridBridge::eventAttributesContainCrashCharacteristics(fields), c.crash);
    const int before = forwarded->events;
    HybridBridge::forwardEvent(fields);
    EXPECT_EQ(forwarded->events - before, c.forwarded ? 1 : 0);
  }
  EXPECT_FALSE(HybridBridge::eventAttributesContainCrashCharacteristics(platform::ValueDict{}));
  // Each case was tested twice: directly and by forwardEvent.
  EXPECT_EQ(linesWith("has_crash attributes is set to a non-boolean value").size(), 2u);
  // Only the row with 2 holds a number outside 0 and 1, and it is examined twice.
  EXPECT_EQ(linesWith("not equal to 1 or 0").size(), 2u);
  EXPECT_GE(linesWith("data collection level is lower than Performance").size(), 3u);

  // The crash opt-in is still set here, so this shows that a crash event does not bypass the
  // running check.
  globals_->setRunning(false);  // nothing passes a stopped agent
  HybridBridge::forwardEvent(platform::ValueDict{{"has_crash", Value(int64_t{1})}});
  EXPECT_EQ(linesWith("Not forwarding event via bridge - excution not allowed").size(), 1u);
}

// ---- SwiftUI -----------------------------------------------------------------------------------

class RecordingViewContext final : public ViewContext {
 public:
  void startView(const std::optional<std::string>& viewName,
                 const std::optional<std::string>& detected) override {
    // A missing name is written as "-", so "start - A" means no view name was given and "A" was
    // the detected one.
    calls.push_back("start " + viewName.value_or("-") + " " + detected.value_or("-"));
  }
  void stopView() override { calls.push_back("stop"); }
  std::vector<std::string> calls;
};

// Views that appear are stacked. When B, the top one, disappears, the context is stopped and A is
// started again, which gives start A, start B, stop, start A.
TEST_F(PublicInterfaceTest, ASwiftUIViewThatDisappearsRestartsTheOneBelow) {
  auto views = std::make_shared<RecordingViewContext>();
  SingletonScopeContainer::registerInstance<ViewContext>(views);
  setProperties({{"QVXInstrumentLifecycleMonitoring", Value(true)}});
  auto viewA = platform::UIView::make();
  auto viewB = platform::UIView::make();
  QuorvaneSwiftUI::swiftUIViewWillAppear({}, "A", viewA, viewA, false);
  QuorvaneSwiftUI::swiftUIViewWillAppear({}, "B", viewB, viewB, false);
  QuorvaneSwiftUI::swiftUIViewDidDisappear(viewB, "B", viewB);
  EXPECT_EQ(views->calls,
            (std::vector<std::string>{"start - A", "start - B", "stop", "start - A"}));
  EXPECT_EQ(QuorvaneSwiftUI::viewContextStack(), (std::vector<std::string>{"A"}));

  // A view that is not the last one leaves the stack without touching the current view.
  QuorvaneSwiftUI::swiftUIViewWillAppear({}, "B", viewB, viewB, false);
  QuorvaneSwiftUI::swiftUIViewDidDisappear(viewA, "A", viewA);
  EXPECT_EQ(QuorvaneSwiftUI::viewContextStack(), (std::vector<std::string>{"B"}));
  // The last call is still B's start: removing A from underneath caused neither a stop nor a
  // restart.
  EXPECT_EQ(views->calls.back(), "start - B");
}

// The label both names the action and is reported as a value, so the two entries passed in give
// two measurements of event type 11.
TEST_F(PublicInterfaceTest, ATouchActionIsNamedAfterItsLabelAndCarriesEveryValue) {
  auto action = QuorvaneSwiftUI::touchActionWith({{"label", Value("Buy")}, {"id", Value("b1")}});
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->measurement()->name(), "Touch on Buy");
  EXPECT_EQ(QuorvaneSwiftUI::leaveActionIncludingAutoUserActionsWith(action), 2);
  int values = 0;
  for (const auto& m : db_->insertedCopy()) {
    if (m->eventType() == 11) ++values;
  }
  EXPECT_EQ(values, 2);
}

// A string of 300 characters is cut to 250, a value that is not a string is replaced by its
// description, and `nullopt` takes the name away again.
TEST_F(PublicInterfaceTest, CustomNamesAreCutAndReplaced) {
  auto control = platform::UIView::make<platform::UIControl>(platform::UIControl::staticClass());
  qvxCustomControlName(control, Value(std::string(300, 'n')));
  EXPECT_EQ(qvxCustomNameOf(control), std::string(250, 'n'));
  qvxCustomControlName(control, Value(platform::ValueDict{{"k", Value("v")}}));
  EXPECT_EQ(qvxCustomNameOf(control), Value(platform::ValueDict{{"k", Value("v")}}).description());
  qvxCustomControlName(control, std::nullopt);
  EXPECT_EQ(qvxCustomNameOf(control), std::nullopt);
}

}  // namespace
}  // namespace qvx::testing
