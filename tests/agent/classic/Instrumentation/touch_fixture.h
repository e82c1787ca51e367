#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "platform/uikit/uikit.h"
#include "tests/agent/classic/Instrumentation/manager_fixture.h"

namespace qvx::testing {

// The app's side of a touch: one call as the target saw it.
struct TargetCall {
  std::string selector;
  platform::Id sender;
  platform::Id event;
  // The name of the current automatic user action while the call ran ("" for none).
  std::string during;
};

// An app target whose methods "tap", "tap:", "tap:event:" and "a:b:c:" record their calls.
class TouchTarget : public platform::NSObject {
  QVX_OBJECT(TouchTarget)
 public:
  static std::shared_ptr<TouchTarget> make() { return platform::create<TouchTarget>(); }
  std::vector<TargetCall> calls;

 protected:
  TouchTarget() = default;
};

// A view that answers "tap:" (a responder further up the chain).
class TouchResponderView : public platform::UIView {
  QVX_OBJECT(TouchResponderView)
 public:
  static std::shared_ptr<TouchResponderView> make() {
    return platform::UIView::make<TouchResponderView>(staticClass());
  }
  int taps = 0;

 protected:
  TouchResponderView() = default;
};

// The hooks installed, every new automatic user action's name recorded, the first action of the
// process spent.
class TouchTest : public ManagerTest {
 public:
  static std::string currentNameForTargets();

 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    Manager::installExcludingControls({}, {});
    spendFirst();
    Manager::setAutoUserActionCreationCallback(
        [this](const QVXAction::Ptr& action) { created.push_back(action->getName()); });
  }
  void TearDown() override {
    Manager::setAutoUserActionCreationCallback(nullptr);
    ManagerTest::TearDown();
  }

  // The action a request started now would join (an expired one is closed first).
  static std::string currentName() {
    const auto current = Manager::checkCurrentAutoUserActionExists();
    return current ? current->getName() : std::string();
  }

  std::vector<std::string> created;
};

}  // namespace qvx::testing
