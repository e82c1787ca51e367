#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "agent/classic/Quorvane/Instrumentation/qvx_auto_instrument_impl.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_control_hooks.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Context/view_controller_events.h"
#include "agent/ios-core/Context/view_controller_lifecycle_tracker.h"
#include "agent/ios-core/Events/event_publisher.h"
#include "agent/ios-core/UserInteractions/touch_sequence_coordinator.h"
#include "agent/ios-core/UserInteractions/user_interaction_manager.h"
#include "platform/uikit/uikit.h"
#include "tests/agent/classic/Instrumentation/manager_fixture.h"
#include "tests/support/fresh_process.h"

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

// An app's controller whose appearance methods count their calls and send to super.
int& appAppearances() {
  static int count = 0;
  return count;
}
platform::Class* appControllerClass() {
  using platform::UIViewController;
  static platform::Class* cls = [] {
    platform::ClassBuilder<> builder("CoreAndClassicController", UIViewController::staticClass());
    for (const char* selector : {"viewWillAppear:", "viewDidAppear:", "viewDidDisappear:"}) {
      builder.method(selector, [selector](platform::Object& self, bool animated) {
        ++appAppearances();
        platform::msgSendSuper(UIViewController::staticClass(), &self,
                               platform::Sel::named(selector), animated);
      });
    }
    return builder.registerClass();
  }();
  return cls;
}

// Counts what the core module's hooks publish.
template <class Event>
class CountingSubscriber final : public EventSubscriberProtocol<Event> {
 public:
  void handle(const Event&) override { ++count; }
  std::atomic<int> count{0};
};

class CoreAndClassicHooksTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    SingletonScopeContainer::registerInstance<TouchSequenceCoordinatorProtocol>(
        std::make_shared<CountingCoordinator>());
  }

  // A registration, then a tap: whether the core's manager heard of it, and whether the classic
  // core keeps the control's bookkeeping. The app's action runs once every time.
  std::pair<bool, bool> tapReached() {
    auto button = platform::UIButton::make("Go");
    button->addTarget(appTarget_, platform::Sel::named("tap:"), 64);
    const int respondersBefore = responders();
    const int tapsBefore = appTaps();
    button->simulateTap();
    EXPECT_EQ(appTaps(), tapsBefore + 1);
    return std::make_pair(responders() > respondersBefore,
                          control_hooks::bookkeepingOf(button.get()) != nullptr);
  }

  const platform::Id appTarget_ = platform::create<platform::NSObject>(appTargetClass());
};

// At boot the core module hooks UIControl first and the classic core exchanges the same selector
// after it; a tap registration must reach both, also after the core's hooks were removed and
// installed again.
TEST_F(CoreAndClassicHooksTest, ATapRegistrationReachesBothHookChainsAcrossACoreRestart) {
  // The order of the engines' first installations is the process's own.
  inFreshProcess([&] {
    auto core = Assembly::shared().getUserInteractionManager();
    core->start();
    Manager::installExcludingControls({}, {});
    EXPECT_EQ(tapReached(), std::make_pair(true, true));
    core->stop();
    EXPECT_EQ(tapReached(), std::make_pair(false, true));
    core->start();
    EXPECT_EQ(tapReached(), std::make_pair(true, true));
    core->stop();
  });
}

// A restart as the agent runs it: the core module starts and hooks UIKit on top of what is there,
// the classic core's post-flight installs its hooks; at shutdown the core removes its hooks and
// the classic cache forgets the control pair. Twice over, every call that both engines hook runs
// the app's code once and each engine's hook once.
TEST_F(CoreAndClassicHooksTest, EveryCallBothEnginesHookRunsOnceAcrossTwoRestarts) {
  // The order of the engines' first installations is the process's own.
  inFreshProcess([&] {
    using platform::UINavigationController;
    using platform::UIViewController;
    auto lifecycleEvents = std::make_shared<CountingSubscriber<UIViewControllerLifeCycleEvent>>();
    auto navigationEvents = std::make_shared<CountingSubscriber<UINavigationControllerEvent>>();
    Assembly::shared().uiViewControllerSwizzlingEventPublisher()->subscribe(lifecycleEvents);
    Assembly::shared().uiNavigationControllerEventPublisher()->subscribe(navigationEvents);
    std::atomic<int> classicActions{0};
    Manager::setAutoUserActionCreationCallback([&](const auto&) { ++classicActions; });
    auto interactions = Assembly::shared().getUserInteractionManager();
    auto views = Assembly::shared().getViewControllerLifeCycleTracker();
    const auto start = [&] {
      interactions->start();
      views->start();
      Manager::installExcludingControls({}, {});
      QVXAutoInstrumentation::shared()->installLifecycleWithExcludeList({});
    };
    const auto stop = [&] {
      interactions->stop();
      views->stop();
      QVXSwapper::clearCacheOnShutdown();
    };

    // What each engine's hooks did so far: (core, classic).
    using HookCounts = std::function<std::pair<int, int>()>;
    const HookCounts navigationHooks = [&] {
      return std::make_pair(navigationEvents->count.load(), classicActions.load());
    };
    const HookCounts appearanceHooks = [&] {
      return std::make_pair(lifecycleEvents->count.load(),
                            static_cast<int>(linesWith("otherViews_BLOCK -> entered").size()));
    };
    // Runs one call (which checks the app's effect itself); each engine's hook runs once.
    const auto once = [](const HookCounts& hooks, const char* what,
                         const std::function<void()>& call) {
      SCOPED_TRACE(what);
      const auto [core, classic] = hooks();
      call();
      EXPECT_EQ(hooks(), std::make_pair(core + 1, classic + 1));
    };

    start();
    for (int restarts = 0; restarts <= 2; ++restarts) {
      SCOPED_TRACE(restarts);
      if (restarts > 0) {
        const std::string inPlace =
            "Quorvane addTarget:action:forControlEvents: is already installed in UIControl";
        const std::size_t answered = linesWith(inPlace).size();
        stop();
        start();
        EXPECT_EQ(linesWith(inPlace).size(), answered + 1);
      }
      EXPECT_EQ(tapReached(), std::make_pair(true, true));

      auto nav = UINavigationController::make(UIViewController::make());
      for (int i = 0; i < 4; ++i) nav->pushViewController(UIViewController::make(), false);
      const auto second = nav->viewControllers()[1];
      once(navigationHooks, "pop",
           [&] { EXPECT_NE(nav->popViewControllerAnimated(false), nullptr); });
      EXPECT_EQ(nav->viewControllers().size(), 4u);
      once(navigationHooks, "pop to",
           [&] { EXPECT_EQ(nav->popToViewController(second, false).size(), 2u); });
      once(navigationHooks, "pop to root",
           [&] { EXPECT_EQ(nav->popToRootViewControllerAnimated(false).size(), 1u); });
      EXPECT_EQ(nav->viewControllers().size(), 1u);

      auto controller = UIViewController::make(appControllerClass());
      for (const auto& [what, call] :
           std::initializer_list<std::pair<const char*, std::function<void()>>>{
               {"will appear", [&] { controller->viewWillAppear(false); }},
               {"did appear", [&] { controller->viewDidAppear(false); }},
               {"did disappear", [&] { controller->viewDidDisappear(false); }}}) {
        const int app = appAppearances();
        once(appearanceHooks, what, call);
        EXPECT_EQ(appAppearances(), app + 1) << what;
      }
    }
    stop();
    Manager::setAutoUserActionCreationCallback(nullptr);
    Assembly::shared().uiViewControllerSwizzlingEventPublisher()->unsubscribe(lifecycleEvents);
    Assembly::shared().uiNavigationControllerEventPublisher()->unsubscribe(navigationEvents);
  });
}

}  // namespace
}  // namespace qvx::testing
