/*
 * Checks what the installed application and window hooks tell replay's listeners, and how the
 * controller to report is chosen. Hook tests run inside runInHookProcess: they install the hooks,
 * add a recording listener to a proxy from Assembly, then send events or make windows key. The
 * gesture listener and the recording window write to the shared calls() list, so one list shows
 * the order of report and dispatch; takeCalls() reads and empties it between steps. The last test
 * calls topViewController and makeViewControllerMetadata directly, with no hooks.
 */
#include "replay/QuorvaneSessionReplay/assembly/hooks/application_hooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/time/clock.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_gesture_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_navigation_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/view_controller_resolution.h"
#include "tests/replay/assembly/hooks/hook_process.h"

namespace qvx::replay {
namespace application_hooks_test {

using hook_process::calls;
using hook_process::runInHookProcess;
using hook_process::takeCalls;
using platform::CGRectMake;
using platform::Class;
using platform::ClassBuilder;
using platform::Object;
using platform::UIEvent;
using platform::UIEventType;
using platform::UITouch;
using platform::UITouchPhase;
using platform::UIView;
using platform::UIViewController;
using qvx::testing::RecordingLegacyLogger;

// A key window whose own sendEvent: records that the app's dispatch ran.
Class* recordingWindowClass() {
  // The static registers the class on the first call and gives the same one afterwards. The method
  // body does not call the superclass, so an event sent to such a window just leaves "original" in
  // the list.
  static Class* cls =
      ClassBuilder<>("ReplayHookWindow", platform::UIWindow::staticClass())
          .method("sendEvent:",
                  [](Object&, const std::shared_ptr<UIEvent>&) { calls().push_back("original"); })
          .registerClass();
  return cls;
}

Class* viewClassNamed(const char* name) {
  // A name the runtime already knows gives the existing class, so asking twice does not register
  // it twice. Another name gives a bare UIView subclass that differs in name alone, which is
  // enough for a check that goes by class name.
  if (Class* cls = platform::NSClassFromString(name)) return cls;
  return ClassBuilder<>(name, UIView::staticClass()).registerClass();
}

std::shared_ptr<UIView> viewOf(const char* className) {
  return UIView::make(viewClassNamed(className), CGRectMake(0, 0, 10, 10));
}

// Names each touch it hears of by the class of the touch's view ("nil" without one).
class RecordingGestureListener final : public GestureEventsListener {
 public:
  void onTouchBegan(const std::shared_ptr<UITouch>& touch) override { record("began", touch); }
  void onTouchMoved(const std::shared_ptr<UITouch>& touch) override { record("moved", touch); }
  void onTouchEnded(const std::shared_ptr<UITouch>& touch) override { record("ended", touch); }
  bool throws = false;
  std::vector<std::shared_ptr<UITouch>> touches;

 private:
  // Stores the touch and its text before it throws, so a failing listener still shows that it was
  // called. A Began touch in a plain view gives "began UIView", one without a view "began nil".
  void record(const char* phase, const std::shared_ptr<UITouch>& touch) {
    touches.push_back(touch);
    const auto view = touch->view();
    calls().push_back(std::string(phase) + " " +
                      (view ? platform::class_getName(platform::object_getClass(view)) : "nil"));
    if (throws) throw std::runtime_error("listener failed");
  }
};

// Puts the three fields into one string, so that two metadata objects compare with one EXPECT_EQ
// and a failure prints readable values. Identifier 7 without an accessibility identifier and with
// class name Leaf gives "7 (none) Leaf".
std::string metadataText(const UIViewControllerMetadata& metadata) {
  return std::to_string(metadata.identifier()) + " " +
         metadata.viewAccessibilityIdentifier().value_or("(none)") + " " + metadata.className();
}

class RecordingNavigationListener final : public NavigationControllerEventsListener {
 public:
  void push(const ViewControllerMetadataRef& metadata, bool animated) override {
    pushes.push_back(metadata);
    animatedFlags.push_back(animated);
    // Asks the window during the call itself, which shows whether it was already key when the push
    // arrived. Without a window the entry is false.
    keyWhenPushed.push_back(window && window->isKeyWindow());
  }
  std::shared_ptr<platform::UIWindow> window;
  std::vector<ViewControllerMetadataRef> pushes;
  std::vector<bool> animatedFlags;
  std::vector<bool> keyWhenPushed;
};

// Installs only the application and window hooks.
void instrumentApplicationAndWindow() {
  // instrument() takes the kinds to leave out, so the set begins with every kind and loses the two
  // wanted here.
  std::set<SRControls> excluded(kAllSRControls.begin(), kAllSRControls.end());
  excluded.erase(SRControls::application);
  excluded.erase(SRControls::window);
  Assembly::shared().swizzleInstrumentor()->instrument(excluded);
}

std::shared_ptr<platform::UIWindow> keyWindow() {
  auto window = platform::UIWindow::make(recordingWindowClass());
  window->makeKeyAndVisible();
  return window;
}

// The view is given by hand and not found by hit-testing, so it need not be in the window and may
// be null. The point is the same for every touch and plays no part in the expected texts.
std::shared_ptr<UITouch> touchIn(const std::shared_ptr<platform::UIWindow>& window,
                                 UITouchPhase phase, std::shared_ptr<UIView> view) {
  auto touch = UITouch::make(window, {5, 5});
  touch->setPhase(phase);
  touch->setView(view);
  return touch;
}

TEST(ReplayApplicationHookTest, TouchesAreReportedBeforeTheAppsDispatchWhichRunsOnceForEveryEvent) {
  runInHookProcess([](RecordingLegacyLogger& logger) {
    instrumentApplicationAndWindow();
    auto listener = std::make_shared<RecordingGestureListener>();
    Assembly::shared().proxyGestureEvents()->addListener(listener);
    auto window = keyWindow();
    auto app = platform::UIApplication::sharedApplication();
    takeCalls();

    struct Case {
      const char* name;
      std::shared_ptr<UIEvent> event;
      std::vector<std::string> calls;
    };
    const auto plain = viewOf("UIView");
    const auto keyboard = viewOf("UIKeyboardLayoutStar");
    const auto autocorrection = viewOf("UIAutocorrectInlinePrompt");
    // A touch in a keyboard or autocorrection view ends the walk over the event's touches: those
    // before it are reported, it and those after it are not, so the last Ended touch of both rows
    // is missing. Stationary and Cancelled touches are merely skipped, and the Moved one between
    // them is still reported. "original" closes each row, because the app's dispatch must run
    // whatever the walk does.
    const Case cases[] = {
        {"motion", UIEvent::make(UIEventType::Motion), {"original"}},
        {"remote control", UIEvent::make(UIEventType::RemoteControl), {"original"}},
        {"presses", UIEvent::make(UIEventType::Presses), {"original"}},
        {"touches without a touch set", UIEvent::make(UIEventType::Touches), {"original"}},
        {"keyboard stops the walk",
         UIEvent::makeTouches({touchIn(window, UITouchPhase::Began, plain),
                               touchIn(window, UITouchPhase::Began, keyboard),
                               touchIn(window, UITouchPhase::Ended, plain)}),
         {"began UIView", "original"}},
        {"autocorrection stops the walk",
         UIEvent::makeTouches({touchIn(window, UITouchPhase::Moved, plain),
                               touchIn(window, UITouchPhase::Ended, autocorrection),
                               touchIn(window, UITouchPhase::Ended, plain)}),
         {"moved UIView", "original"}},
        {"a touch without view",
         UIEvent::makeTouches({touchIn(window, UITouchPhase::Ended, nullptr)}),
         {"ended nil", "original"}},
        {"stationary and cancelled fingers",
         UIEvent::makeTouches({touchIn(window, UITouchPhase::Stationary, plain),
                               touchIn(window, UITouchPhase::Moved, plain),
                               touchIn(window, UITouchPhase::Cancelled, plain)}),
         {"moved UIView", "original"}},
    };
    for (const auto& c : cases) {
      app->sendEvent(c.event);
      // Comparing the whole list checks order and count together: a dispatch run first, twice or
      // not at all fails the case.
      EXPECT_EQ(takeCalls(), c.calls) << c.name;
    }

    // A listener that throws breaks nothing: the dispatch runs once and the failure is logged.
    listener->throws = true;
    logger.clear();
    app->sendEvent(UIEvent::makeTouches({touchIn(window, UITouchPhase::Began, plain),
                                         touchIn(window, UITouchPhase::Began, plain)}));
    // Two touches went in and one was heard: the first throw ends the walk, and the dispatch still
    // follows.
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"began UIView", "original"}));
    EXPECT_EQ(logger.count("A listener of qvSendEvent: failed: listener failed"), 1u);
  });
}

// The system hit-tests a finger when it comes down, so the hook sees its view, and stamps every
// phase with the uptime of its event.
TEST(ReplayApplicationHookTest, ADrivenTouchHasItsViewAndTimeStampWhenTheHookSeesIt) {
  runInHookProcess([](RecordingLegacyLogger&) {
    instrumentApplicationAndWindow();
    auto listener = std::make_shared<RecordingGestureListener>();
    Assembly::shared().proxyGestureEvents()->addListener(listener);
    // A plain window, whose own sendEvent: records nothing, so the list holds the listener's
    // entries alone.
    auto window = platform::UIWindow::make();
    window->makeKeyAndVisible();
    auto button = platform::UIButton::make("Go");
    button->setFrame(CGRectMake(10, 10, 50, 50));
    window->addSubview(button);

    platform::TouchDriver driver(window);
    auto touch = driver.touchAt({20, 20});
    // Read before the touch is sent. The clock is a manual one that stands still between the two,
    // so the touch gets the same instant and exact equality holds.
    const double down = platform::machTimeToSeconds(platform::machTimeNow());
    driver.send({touch}, UITouchPhase::Began);
    EXPECT_EQ(touch->timestamp(), down);
    // The static cast does not check its claim, so the current clock has to be a ManualClock here.
    // The Ended phase is then stamped 0.25 s later than `down`.
    std::static_pointer_cast<platform::ManualClock>(platform::currentClock())->advance(0.25);
    driver.send({touch}, UITouchPhase::Ended);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"began UIButton", "ended UIButton"}));
    EXPECT_DOUBLE_EQ(touch->timestamp(), down + 0.25);
    EXPECT_DOUBLE_EQ(touch->send<double>(QVX_SEL("timestamp")), down + 0.25);
  });
}

Class* controllerClass(const char* name) {
  if (Class* cls = platform::NSClassFromString(name)) return cls;
  return ClassBuilder<>(name, UIViewController::staticClass()).registerClass();
}

TEST(ReplayWindowHookTest, AWindowMadeKeyReportsItsTopControllerFollowingPresentedOnes) {
  runInHookProcess([](RecordingLegacyLogger&) {
    instrumentApplicationAndWindow();
    auto listener = std::make_shared<RecordingNavigationListener>();
    Assembly::shared().proxyNavigationControllerEvents()->addListener(listener);

    // A tab bar with nothing selected, and a window without root: nothing is posted.
    auto emptyTabs = platform::UIWindow::make();
    emptyTabs->setRootViewController(platform::UITabBarController::make());
    emptyTabs->makeKeyAndVisible();
    EXPECT_TRUE(emptyTabs->isKeyWindow());
    auto bare = platform::UIWindow::make();
    bare->makeKeyAndVisible();
    EXPECT_TRUE(bare->isKeyWindow());
    EXPECT_TRUE(listener->pushes.empty());

    // A navigation root whose top controller presents another: the presented one is named.
    auto top = UIViewController::make(controllerClass("ReplayHookTopController"));
    auto presented = UIViewController::make(controllerClass("ReplayHookPresentedController"));
    presented->view()->setAccessibilityIdentifier("presented-view");
    auto window = platform::UIWindow::make();
    window->setRootViewController(platform::UINavigationController::make(top));
    // Presented before the window becomes key, because the hook looks for the top controller at
    // that moment: the navigation root, then its top, then what that one presents.
    top->presentViewController(presented, false);
    // Set before makeKeyAndVisible(), as the listener reads it during the push.
    listener->window = window;
    window->makeKeyAndVisible();
    ASSERT_EQ(listener->pushes.size(), 1u);
    EXPECT_EQ(
        metadataText(*listener->pushes[0]),
        metadataText(UIViewControllerMetadata(static_cast<std::int64_t>(presented->hash()),
                                              "presented-view", "ReplayHookPresentedController")));
    EXPECT_EQ(listener->animatedFlags, std::vector<bool>{false});
    EXPECT_EQ(listener->keyWhenPushed, std::vector<bool>{true});
  });
}

// ---- the controller a message names
// --------------------------------------------------------------

TEST(ReplayTopViewControllerTest, TabBarThenNavigationStepsAndOptionallyPresentedControllers) {
  auto leaf = UIViewController::make(controllerClass("ReplayResolutionLeaf"));
  auto navigation = platform::UINavigationController::make(leaf);
  auto tabs = platform::UITabBarController::make();
  tabs->setViewControllers({navigation});
  auto emptyNavigation = platform::UINavigationController::make();
  auto emptyTabs = platform::UITabBarController::make();
  auto modal = UIViewController::make();
  auto modalNavigation = platform::UINavigationController::make(modal);
  auto presenter = UIViewController::make();
  presenter->presentViewController(modalNavigation, false);

  struct Case {
    const char* name;
    std::shared_ptr<UIViewController> from;
    bool following;
    std::shared_ptr<UIViewController> expected;
  };
  // Rows with `following` false stop at the controller reached through containers alone. From
  // `presenter` the walk goes to modalNavigation and on to modal when followed, and stays at
  // `presenter` when not. A container with nothing inside gives null and not the container itself.
  const Case cases[] = {
      {"none", nullptr, true, nullptr},
      {"plain", leaf, true, leaf},
      {"navigation", navigation, false, leaf},
      {"tab bar of a navigation", tabs, true, leaf},
      {"tab bar without selection", emptyTabs, true, nullptr},
      {"empty navigation", emptyNavigation, true, nullptr},
      {"presented navigation followed", presenter, true, modal},
      {"presented not followed", presenter, false, presenter},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(topViewController(c.from, c.following), c.expected) << c.name;
  }

  // The metadata never loads the view.
  const auto metadata = makeViewControllerMetadata(*leaf);
  // Nothing here has asked for leaf's view. The metadata therefore has no accessibility
  // identifier, while the presented controller in the window test, whose view was loaded to set
  // one, does.
  EXPECT_FALSE(leaf->isViewLoaded());
  EXPECT_EQ(metadataText(*metadata),
            metadataText(UIViewControllerMetadata(static_cast<std::int64_t>(leaf->hash()),
                                                  std::nullopt, "ReplayResolutionLeaf")));
}

}  // namespace application_hooks_test
}  // namespace qvx::replay
