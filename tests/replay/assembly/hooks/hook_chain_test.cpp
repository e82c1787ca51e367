// One chain, each hook once: the replay hooks selectors that the agent's engines hook too. Whatever
// the order of installs, shutdowns and restarts, one call runs every live hook once and the
// platform's implementation once. These checks use the real engines and the agent's real hooks.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_auto_instrument_impl.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Context/view_controller_events.h"
#include "agent/ios-core/Events/event_publisher.h"
#include "agent/ios-core/Swizzle/swizzling_protocol.h"
#include "agent/ios-core/Swizzle/twin_methods.h"
#include "agent/ios-core/Swizzle/view_controller_hooks.h"
#include "agent/ios-core/UserInteractions/touch_sequence_coordinator.h"
#include "agent/ios-core/UserInteractions/user_interaction_manager.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_gesture_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"
#include "tests/replay/assembly/hooks/hook_process.h"

namespace qvx::replay {
namespace hook_chain_test {

using hook_process::calls;
using hook_process::runInHookProcess;
using platform::Class;
using platform::ClassBuilder;
using platform::Object;
using platform::Sel;
using qvx::testing::RecordingLegacyLogger;

// The hooks that ran since the last look, sorted: the order between the libraries is not fixed.
std::vector<std::string> takeChainCalls() {
  // Taking the list also empties it, so a check sees just what ran since the one before. Sorting
  // keeps repeats: a hook that ran twice leaves two equal entries, and the comparison fails.
  auto list = hook_process::takeCalls();
  std::sort(list.begin(), list.end());
  return list;
}

// ---- sendEvent:
// ----------------------------------------------------------------------------------

class CountingCoordinator final : public qvx::TouchSequenceCoordinatorProtocol {
 public:
  // Counted at the end of the agent's path: "agent" shows up only when the hook ran and the touch
  // got through to the coordinator.
  void processTouch(const platform::UITouch&) override { calls().push_back("agent"); }
  void onResponderFound(const std::shared_ptr<platform::UIView>&) override {}
  void flush() override {}
};

class CountingGestureListener final : public GestureEventsListener {
 public:
  void onTouchBegan(const std::shared_ptr<platform::UITouch>&) override {
    calls().push_back("replay");
  }
};

Class* platformWindowClass() {
  // The static local registers the class once per process. A second call gets the same class back
  // instead of registering the name again.
  static Class* cls = ClassBuilder<>("ChainWindow", platform::UIWindow::staticClass())
                          .method("sendEvent:",
                                  [](Object&, const std::shared_ptr<platform::UIEvent>&) {
                                    calls().push_back("uikit");
                                  })
                          .registerClass();
  return cls;
}

// Construct this before agentStart, so that the container already holds the counting coordinator
// when the manager starts. The listener and the window have default member initialisers, so both
// exist before the constructor body uses them.
struct SendEventChain {
  SendEventChain() {
    qvx::SingletonScopeContainer::registerInstance<qvx::TouchSequenceCoordinatorProtocol>(
        std::make_shared<CountingCoordinator>());
    Assembly::shared().proxyGestureEvents()->addListener(listener);
    window->makeKeyAndVisible();
  }
  // One finger down.
  std::vector<std::string> touchDown() {
    // The event enters at the shared application and not at the window, so that hooks on the way
    // to the window's own sendEvent: get their turn.
    auto touch = platform::UITouch::make(window, {5, 5});
    platform::UIApplication::sharedApplication()->sendEvent(
        platform::UIEvent::makeTouches({touch}));
    return takeChainCalls();
  }
  static void agentStart() { qvx::Assembly::shared().getUserInteractionManager()->start(); }
  static void agentShutdown() { qvx::Assembly::shared().getUserInteractionManager()->stop(); }
  // The argument names the kinds to leave out, so an empty set installs them all.
  static void replayInstrument() { Assembly::shared().swizzleInstrumentor()->instrument({}); }

  std::shared_ptr<CountingGestureListener> listener = std::make_shared<CountingGestureListener>();
  std::shared_ptr<platform::UIWindow> window = platform::UIWindow::make(platformWindowClass());
};

// Both lists must stay in alphabetical order: takeChainCalls sorts what it returns, and the
// vectors are compared element by element.
const std::vector<std::string> kAll = {"agent", "replay", "uikit"};
const std::vector<std::string> kReplayAndUIKit = {"replay", "uikit"};

TEST(ReplayHookChainTest, SendEventRunsEveryLiveHookOnceThroughShutdownsAndRestarts) {
  runInHookProcess([](RecordingLegacyLogger&) {
    SendEventChain chain;
    chain.agentStart();  // boot order: the agent's core, then the replay
    chain.replayInstrument();
    EXPECT_EQ(chain.touchDown(), kAll) << "after install";

    // The agent hooked first and the replay after it, so this takes out the older of the two
    // hooks. The replay must still reach the platform's method afterwards.
    chain.agentShutdown();
    EXPECT_EQ(chain.touchDown(), kReplayAndUIKit) << "after agent shutdown";

    chain.agentStart();
    EXPECT_EQ(chain.touchDown(), kAll) << "after agent restart";
    // The replay is already installed here. A second layer of its hook would give agent, replay,
    // replay, uikit and fail against kAll.
    chain.replayInstrument();
    EXPECT_EQ(chain.touchDown(), kAll) << "after a second replay instrument";

    // Two rounds, because something left behind by one shutdown may show only when the next start
    // or shutdown meets it.
    for (int round = 1; round <= 2; ++round) {
      chain.agentShutdown();
      EXPECT_EQ(chain.touchDown(), kReplayAndUIKit) << "shutdown " << round;
      chain.agentStart();
      EXPECT_EQ(chain.touchDown(), kAll) << "restart " << round;
    }
  });
}

// The one lock: the agent's removal on a worker thread and the replay's first install on the main
// thread serialise, in either order, into a working chain.
TEST(ReplayHookChainTest, AnAgentShutdownOnAWorkerWhileTheReplayInstrumentsLeavesAWorkingChain) {
  runInHookProcess([](RecordingLegacyLogger&) {
    SendEventChain chain;
    chain.agentStart();
    // The worker calls a static function and captures nothing of the chain. The removal may come
    // before or after the main thread's install, and the expected result is the same.
    std::thread worker([] { SendEventChain::agentShutdown(); });
    chain.replayInstrument();
    // Join before touching: until then the removal may still be under way, and whether the agent
    // counts would depend on timing.
    worker.join();
    EXPECT_EQ(chain.touchDown(), kReplayAndUIKit);
    // The restart shows that the chain can still take a hook after the two threads have met.
    chain.agentStart();
    EXPECT_EQ(chain.touchDown(), kAll);
  });
}

// ---- viewDidAppear:
// ------------------------------------------------------------------------------

class CountingLifecycleSubscriber final
    : public qvx::EventSubscriberProtocol<qvx::UIViewControllerLifeCycleEvent> {
 public:
  void handle(const qvx::UIViewControllerLifeCycleEvent& event) override {
    // The subscriber gets the other life cycle events too. Without this test one appearance could
    // count as several core calls.
    if (event.kind == qvx::UIViewControllerLifeCycleEvent::Kind::viewDidAppear) {
      calls().push_back("core");
    }
  }
};

// The replay's appearance hook, counted by what it posts.
class CountingAppearanceListener final : public ViewControllerEventsListener {
 public:
  void didAppear(const ViewControllerMetadataRef&) override { calls().push_back("replay"); }
};

// Holds the logger by reference, so the logger must outlive the chain; runInHookProcess keeps it
// alive for the whole check. Construct the chain before installing hooks, for the reason given in
// the constructor.
struct AppearanceChain {
  explicit AppearanceChain(RecordingLegacyLogger& logger) : logger(logger) {
    // The platform's own implementation, counted.
    Class* cls = platform::UIViewController::staticClass();
    // This has to come before any install. class_replaceMethod overwrites whatever implementation
    // the selector has, so running it later would cut off the hooks already there. Done first, the
    // counting implementation is the original that the hooks wrap.
    const platform::Imp counting =
        platform::makeImp([](Object&, bool) { calls().push_back("uikit"); });
    platform::class_replaceMethod(cls, Sel::named("viewDidAppear:"), counting, counting->types());
    qvx::Assembly::shared().uiViewControllerSwizzlingEventPublisher()->subscribe(subscriber);
    Assembly::shared().proxyViewControllerEvents()->addListener(appearances);
  }
  // One appearance; the classic core's block hook is counted by its entry line.
  std::vector<std::string> appear() {
    // Clears the lines of earlier appearances, which would otherwise be added to this one's
    // classic count.
    logger.clear();
    controller->viewDidAppear(false);
    auto calls = takeChainCalls();
    // The classic hook never writes to the shared list. Each matching log line becomes one
    // "classic" entry, so the text must match what the hook logs.
    const std::size_t classic = logger.count(
        "otherViews_BLOCK -> entered hookedClass:UIViewController "
        "hookedSelectorName:viewDidAppear:");
    for (std::size_t i = 0; i < classic; ++i) calls.push_back("classic");
    // The classic entries were appended at the end, so core, replay, uikit, classic must be sorted
    // again into classic, core, replay, uikit.
    std::sort(calls.begin(), calls.end());
    return calls;
  }
  // Start and shutdown read the same table, so the pairs taken out are exactly the pairs put in.
  static void coreStart() {
    const auto& table = qvx::uiViewControllerHookTable();
    qvx::SwizzlingProtocol::swizzleMe(table.cls, table.originals, table.twins);
  }
  static void coreShutdown() {
    const auto& table = qvx::uiViewControllerHookTable();
    qvx::SwizzlingProtocol::unswizzleMe(table.cls, table.originals, table.twins);
  }
  // This has no counterpart that undoes it, so "classic" stays in the expected lists after a core
  // shutdown.
  static void classicPostFlight() {
    qvx::QVXAutoInstrumentation::installUIViewSwapforClass(
        platform::UIViewController::staticClass());
  }
  // Starts from all kinds and takes out viewController. As instrument gets the kinds to leave out,
  // that is the one kind installed.
  static void replayInstrument() {
    std::set<SRControls> others(kAllSRControls.begin(), kAllSRControls.end());
    others.erase(SRControls::viewController);
    Assembly::shared().swizzleInstrumentor()->instrument(others);
  }

  RecordingLegacyLogger& logger;
  std::shared_ptr<CountingLifecycleSubscriber> subscriber =
      std::make_shared<CountingLifecycleSubscriber>();
  std::shared_ptr<CountingAppearanceListener> appearances =
      std::make_shared<CountingAppearanceListener>();
  std::shared_ptr<platform::UIViewController> controller = platform::UIViewController::make();
};

TEST(ReplayHookChainTest, ViewDidAppearRunsEveryLiveHookOnceThroughShutdownsAndRestarts) {
  runInHookProcess([](RecordingLegacyLogger& logger) {
    AppearanceChain chain(logger);
    const std::vector<std::string> all = {"classic", "core", "replay", "uikit"};
    const std::vector<std::string> withoutCore = {"classic", "replay", "uikit"};
    chain.coreStart();  // boot order: the core, the classic post-flight, then the replay
    chain.classicPostFlight();
    chain.replayInstrument();
    EXPECT_EQ(chain.appear(), all) << "after install";

    chain.coreShutdown();
    EXPECT_EQ(chain.appear(), withoutCore) << "after agent shutdown";

    // A restart repeats the core and classic steps but not the replay's, whose hook has to last
    // from the first install. The classic step runs again on a class it has already hooked, and
    // must still count once.
    chain.coreStart();
    chain.classicPostFlight();
    EXPECT_EQ(chain.appear(), all) << "after agent restart";
    chain.replayInstrument();
    EXPECT_EQ(chain.appear(), all) << "after a second replay instrument";

    for (int round = 1; round <= 2; ++round) {
      chain.coreShutdown();
      EXPECT_EQ(chain.appear(), withoutCore) << "shutdown " << round;
      chain.coreStart();
      chain.classicPostFlight();
      EXPECT_EQ(chain.appear(), all) << "restart " << round;
    }
  });
}

}  // namespace hook_chain_test
}  // namespace qvx::replay
