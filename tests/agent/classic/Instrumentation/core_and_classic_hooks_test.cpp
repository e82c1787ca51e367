#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "agent/classic/Quorvane/Instrumentation/qvx_control_hooks.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/UserInteractions/touch_sequence_coordinator.h"
#include "agent/ios-core/UserInteractions/user_interaction_manager.h"
#include "platform/uikit/uikit.h"
#include "tests/agent/classic/Instrumentation/manager_fixture.h"

namespace qvx::testing {
namespace {

int& responders() {
  static int count = 0;
  return count;
}
int& appTaps() {
  static int count = 0;
  return count;
}

class CountingCoordinator final : public TouchSequenceCoordinatorProtocol {
 public:
  void processTouch(const platform::UITouch&) override {}
  void onResponderFound(const std::shared_ptr<platform::UIView>&) override { ++responders(); }
  void flush() override {}
};

platform::Class* appTargetClass() {
  static platform::Class* cls =
      platform::ClassBuilder<>("CoreAndClassicTarget", platform::NSObject::staticClass())
          .method("tap:", [](platform::Object&, const platform::Id&) { ++appTaps(); })
          .registerClass();
  return cls;
}

class CoreAndClassicHooksTest : public ManagerTest {};

// At boot the core module hooks UIControl first and the classic core exchanges the same selector
// after it; a tap registration must reach both, also after the core's hooks were removed and
// installed again.
TEST_F(CoreAndClassicHooksTest, ATapRegistrationReachesBothHookChainsAcrossACoreRestart) {
  SingletonScopeContainer::registerInstance<TouchSequenceCoordinatorProtocol>(
      std::make_shared<CountingCoordinator>());
  auto core = Assembly::shared().getUserInteractionManager();
  const platform::Id appTarget = platform::create<platform::NSObject>(appTargetClass());
  core->start();
  Manager::installExcludingControls({}, {});

  // A registration, then a tap: whether the core's manager heard of it, and whether the classic
  // core keeps the control's bookkeeping. The app's action runs every time.
  const auto reached = [&] {
    auto button = platform::UIButton::make("Go");
    button->addTarget(appTarget, platform::Sel::named("tap:"), 64);
    const int respondersBefore = responders();
    const int tapsBefore = appTaps();
    button->simulateTap();
    EXPECT_EQ(appTaps(), tapsBefore + 1);
    return std::make_pair(responders() > respondersBefore,
                          control_hooks::bookkeepingOf(button.get()) != nullptr);
  };
  EXPECT_EQ(reached(), std::make_pair(true, true));
  core->stop();
  EXPECT_EQ(reached(), std::make_pair(false, true));
  core->start();
  EXPECT_EQ(reached(), std::make_pair(true, true));
  core->stop();
}

}  // namespace
}  // namespace qvx::testing
