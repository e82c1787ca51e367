/*
 * Registers the methods through which the touch tests observe the app's side of an event. A
 * TouchTarget method appends its selector, the arguments it keeps and the name of the action
 * current at that moment, so a test can check order, arguments and timing from one list.
 */
#include "tests/agent/classic/Instrumentation/touch_fixture.h"

namespace qvx::testing {

// A public way to the protected currentName(), needed because the target's methods are not members
// of the fixture.
std::string TouchTest::currentNameForTargets() {
  return currentName();
}

QVX_DEFINE_CLASS(TouchTarget, "TouchTarget", platform::NSObject) {
  using platform::Id;
  builder.method("tap", [](TouchTarget& self) {
    self.calls.push_back({"tap", nullptr, nullptr, TouchTest::currentNameForTargets()});
  });
  builder.method("tap:", [](TouchTarget& self, const Id& sender) {
    self.calls.push_back({"tap:", sender, nullptr, TouchTest::currentNameForTargets()});
  });
  builder.method("tap:event:", [](TouchTarget& self, const Id& sender, const Id& event) {
    self.calls.push_back({"tap:event:", sender, event, TouchTest::currentNameForTargets()});
  });
  builder.method("pan", [](TouchTarget& self) {
    self.calls.push_back({"pan", nullptr, nullptr, TouchTest::currentNameForTargets()});
  });
  builder.method("pan:", [](TouchTarget& self, const Id& sender) {
    self.calls.push_back({"pan:", sender, nullptr, TouchTest::currentNameForTargets()});
  });
  // The second argument is not kept; the record's event stays null whatever was passed.
  builder.method("pan:with:", [](TouchTarget& self, const Id& sender, const Id&) {
    self.calls.push_back({"pan:with:", sender, nullptr, TouchTest::currentNameForTargets()});
  });
  // Notes just that the call happened: its arguments are not stored, so null fields say nothing
  // about what was sent.
  builder.method("a:b:c:", [](TouchTarget& self, const Id&, const Id&, const Id&) {
    self.calls.push_back({"a:b:c:", nullptr, nullptr, TouchTest::currentNameForTargets()});
  });
}

QVX_DEFINE_CLASS(TouchResponderView, "TouchResponderView", platform::UIView) {
  builder.method("tap:", [](TouchResponderView& self, const platform::Id&) { ++self.taps; });
}

}  // namespace qvx::testing
