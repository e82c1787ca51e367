/*
 * Checks how the shared assembly wires up the capture side: which objects are shared, which are
 * made anew at each call, and that each listener is connected to its event sources once.
 * Connections are counted in the fan-outs' listener lists, or, for the keyboard, by posting a
 * notification and counting calls of a replaced method. The assembly lives for the whole process,
 * so a test compares with the state it finds or, where a file store is opened, runs in a process
 * of its own. Ownership is checked with weak pointers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/system/keyboard_notifications.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_scroll_views.h"
#include "platform/uikit/ui_view.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/capture/custom_logic.h"
#include "replay/QuorvaneSessionReplay/capture/display_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/notification_observers.h"
#include "replay/QuorvaneSessionReplay/capture/observers.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_configuration_changes.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_delegate.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_navigation_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_start_session_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_tab_bar_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/start_session_logic.h"
#include "replay/QuorvaneSessionReplay/capture/table_reload_logic.h"
#include "replay/QuorvaneSessionReplay/capture/trackers_factory.h"
#include "replay/QuorvaneSessionReplay/capture/web_view_logic.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_rules.h"
#include "replay/QuorvaneSessionReplay/screenshots/validator.h"
#include "tests/replay/assembly/hooks/hook_process.h"

namespace qvx::replay {
namespace capture_registrations_test {

template <class Listener, class Object>
long countIn(const qvx::ProxyEvents<Listener>& fanOut, const std::shared_ptr<Object>& object) {
  // The list is a local copy and goes away on return, so counting does not keep a listener alive
  // for the expiry checks further down.
  const auto listeners = fanOut.allListeners();
  // Converted to the listener type first, so that pointers of one type are compared. Listeners are
  // not deduplicated here: a double connection counts as 2.
  const std::shared_ptr<Listener> member = object;
  return std::count(listeners.begin(), listeners.end(), member);
}

// Replaces KeyboardObserver's "keyboardDidAppearWithNotification:" by a counting method for the
// life of the hook.
class KeyboardAppearCounter {
 public:
  KeyboardAppearCounter() {
    // The method body captures this object, so it must be taken out of the class before the
    // counter dies.
    platform::Imp counting = platform::makeImp(
        [this](platform::Object&, const platform::Notification&) { calls_.fetch_add(1); });
    // The replaced implementation is kept because the destructor has to put it back; without that,
    // later tests would still reach the counter.
    previous_ = platform::class_replaceMethod(KeyboardObserver::staticClass(), selector(), counting,
                                              counting->types());
  }
  ~KeyboardAppearCounter() {
    platform::class_replaceMethod(KeyboardObserver::staticClass(), selector(), previous_,
                                  previous_->types());
  }
  int calls() const { return calls_.load(); }

 private:
  static platform::Sel selector() {
    return platform::Sel::named("keyboardDidAppearWithNotification:");
  }
  std::atomic<int> calls_{0};
  platform::Imp previous_;
};

TEST(CaptureRegistrationsTest, ASecondResolutionMakesNoSecondConnection) {
  auto& assembly = Assembly::shared();

  const auto keyboard = assembly.keyboardObserver();
  // Resolved again before anything is counted: a getter that connected on every call would show up
  // as a count of 2.
  EXPECT_EQ(assembly.keyboardObserver(), keyboard);
  {
    // The observer registered before its method was replaced, so this counts only because delivery
    // looks the method up when the notification arrives. The block ends the replacement before the
    // rest of the test.
    KeyboardAppearCounter counter;
    platform::NotificationCenter::defaultCenter().postNotificationName(
        platform::UIKeyboardDidShowNotification);
    EXPECT_EQ(counter.calls(), 1) << "one registration for the keyboard's show notification";
  }

  const auto display = assembly.displayViewLogic();
  EXPECT_EQ(assembly.displayViewLogic(), display);
  // One and the same object listens to three fan-outs, once in each.
  EXPECT_EQ(countIn(*assembly.proxyNavigationControllerEvents(), display), 1);
  EXPECT_EQ(countIn(*assembly.proxyViewControllerEvents(), display), 1);
  EXPECT_EQ(countIn(*assembly.proxyTabBarControllerEvents(), display), 1);

  const auto gestures = assembly.gestureObserver();
  EXPECT_EQ(assembly.gestureObserver(), gestures);
  EXPECT_EQ(countIn(*assembly.proxyGestureEvents(), gestures), 1);

  // The trackers factory's event tracker is the shared one.
  EXPECT_EQ(assembly.trackersFactory()->eventTracker(), assembly.eventTracker());
}

// The session-start logic opens the metrics file store: resolved in a fresh process.
TEST(CaptureRegistrationsTest, TheSharedLogicsComeFromTheFactoryAndConnectOnce) {
  hook_process::runInHookProcess([](qvx::testing::RecordingLegacyLogger&) {
    auto& assembly = Assembly::shared();
    const auto custom = assembly.customLogic();
    const auto start = assembly.startSessionLogic();
    // Both logics are resolved a second time before the counts below, for the same reason as in
    // the test above.
    EXPECT_EQ(assembly.customLogic(), custom);
    EXPECT_EQ(assembly.startSessionLogic(), start);
    const auto factory = assembly.trackersFactory();
    EXPECT_EQ(custom->eventTracker(), factory->eventTracker());
    EXPECT_EQ(custom->currentSessionDataSource(), factory->currentSessionDataSource());
    EXPECT_EQ(start->eventTracker(), factory->eventTracker());
    EXPECT_EQ(start->metricsAccumulator(), assembly.srScreenshotMetricsAccumulator());
    // The start logic is connected to two sources, session starts and configuration changes.
    EXPECT_EQ(countIn(*assembly.proxyStartSessionEvents(), start), 1);
    EXPECT_EQ(countIn(*assembly.proxyConfigurationChanges(), start), 1);
  });
}

TEST(CaptureRegistrationsTest, AGestureLogicEntryGoesWithItsTouch) {
  const auto table = Assembly::shared().gestureObserver()->gestureLogics();
  ASSERT_TRUE(table);
  // The table belongs to the shared assembly and may already hold entries, so the checks are
  // relative to this count.
  const std::size_t before = table->count();
  auto touch = platform::create<platform::NSObject>();
  std::weak_ptr<platform::Object> logic;
  {
    auto value = platform::create<platform::NSObject>();
    logic = value;
    table->setObject(value, touch);
  }
  EXPECT_EQ(table->count(), before + 1);
  EXPECT_FALSE(logic.expired()) << "the map holds its values strongly";
  // Releasing the key is enough: its entry disappears from the count and the value is freed with
  // it, without any call on the table.
  touch.reset();
  EXPECT_EQ(table->count(), before);
  EXPECT_TRUE(logic.expired());
}

TEST(CaptureRegistrationsTest, PerViewLogicsStayConnectedWhileTheirCallerKeepsThem) {
  auto& assembly = Assembly::shared();
  const auto viewControllerEvents = assembly.proxyViewControllerEvents();

  auto firstTable =
      platform::UIView::make<platform::UITableView>(platform::UITableView::staticClass());
  auto secondTable =
      platform::UIView::make<platform::UITableView>(platform::UITableView::staticClass());
  // Unlike the shared logics above, a new one is made per call, tied to the table it is given.
  auto first = assembly.makeTableReloadLogic(firstTable);
  auto second = assembly.makeTableReloadLogic(secondTable);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->tableView(), firstTable);
  EXPECT_EQ(second->tableView(), secondTable);
  EXPECT_EQ(countIn(*viewControllerEvents, first), 1);
  std::weak_ptr<TableReloadLogic> released = first;
  // The caller holds the single strong reference, so a caller that drops the logic also ends its
  // connection. Whoever asks for one has to store it.
  first.reset();
  EXPECT_TRUE(released.expired()) << "the fan-out holds it weakly";
  EXPECT_EQ(countIn(*viewControllerEvents, second), 1);

  struct Case {
    const char* name;
    bool withProxyDelegate;
  };
  for (const Case& c :
       {Case{"web view without ProxyDelegate", false}, Case{"web view with ProxyDelegate", true}}) {
    SCOPED_TRACE(c.name);
    auto webView = platform::UIView::make();
    std::shared_ptr<ProxyDelegate> proxy;
    if (c.withProxyDelegate) {
      proxy = ProxyDelegate::make();
      // The proxy has to be on the view before the logic is made, because the logic joins the
      // proxy's delegates while it is being made.
      ProxyDelegate::setProxyDelegate(webView, proxy);
    }
    const auto logic = assembly.makeWebViewLogic(webView);
    EXPECT_EQ(logic->webView(), webView);
    EXPECT_FALSE(logic->isVCAlreadyShown());
    EXPECT_EQ(logic->eventTracker(), assembly.eventTracker());
    EXPECT_EQ(countIn(*viewControllerEvents, logic), 1);
    if (proxy) {
      EXPECT_EQ(countIn(proxy->delegates(), std::static_pointer_cast<platform::Object>(logic)), 1);
    }
  }
}

TEST(CaptureRegistrationsTest, TheScreenshotValidatorIsANewTreeOfTheFixedShapeAtEveryCall) {
  auto& assembly = Assembly::shared();
  // Gives null for an element of another type, hence the assertion after each cast that is
  // followed by a dereference.
  const auto asValidator = [](const std::shared_ptr<ValidationProtocol>& element) {
    return std::dynamic_pointer_cast<Validator>(element);
  };
  // Both trees are kept until the end, because the address of a freed first tree could be reused
  // by the second and make them look shared.
  std::shared_ptr<Validator> roots[2];
  for (auto& root : roots) {
    root = asValidator(assembly.makeScreenshotableValidator());
    ASSERT_TRUE(root);
    ASSERT_EQ(root->validations().size(), 2u);

    // The first branch holds the not-masked validator and then the parent rule; the second holds
    // the window, screen-bounds and transparency rules. Positions are checked as well as types, so
    // reordering the rules breaks this test.
    const auto first = asValidator(root->validations()[0]);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->validations().size(), 2u);
    const auto notMasked = asValidator(first->validations()[0]);
    ASSERT_TRUE(notMasked) << "1.1 is the not-masked validator";
    const auto parentRule =
        std::dynamic_pointer_cast<ParentViewScreenshotableRule>(first->validations()[1]);
    ASSERT_TRUE(parentRule);
    EXPECT_TRUE(asValidator(parentRule->notMaskedValidator()));
    EXPECT_NE(parentRule->notMaskedValidator(), first->validations()[0]) << "a copy, not a share";
    EXPECT_TRUE(std::dynamic_pointer_cast<NonTransparentValidationRule>(
        parentRule->nonTransparentValidator()));

    const auto second = asValidator(root->validations()[1]);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->validations().size(), 3u);
    EXPECT_TRUE(std::dynamic_pointer_cast<NotNilWindowValidationRule>(second->validations()[0]));
    const auto bounds =
        std::dynamic_pointer_cast<IsInsideScreenBoundsValidationRule>(second->validations()[1]);
    ASSERT_TRUE(bounds);
    // The rules are new in each tree, but this data source is the assembly's shared one.
    EXPECT_EQ(bounds->imageDataSource(), assembly.imageDataSource());
    EXPECT_TRUE(std::dynamic_pointer_cast<NonTransparentValidationRule>(second->validations()[2]));
  }
  // Compared at three depths, since a new root could still be wrapped around shared branches.
  EXPECT_NE(roots[0], roots[1]);
  EXPECT_NE(roots[0]->validations()[0], roots[1]->validations()[0]);
  EXPECT_NE(asValidator(roots[0]->validations()[0])->validations()[0],
            asValidator(roots[1]->validations()[0])->validations()[0])
      << "a new not-masked validator per tree";

  // The trackers factory's not-masked validator: the not-masked validator and a parent rule.
  const auto factory = std::dynamic_pointer_cast<TrackersFactoryImp>(assembly.trackersFactory());
  ASSERT_TRUE(factory);
  // This validator has the same two parts as the first branch of the tree above, without the
  // second branch's rules on window, bounds and transparency.
  const auto held = asValidator(factory->notMaskedValidator());
  ASSERT_TRUE(held);
  ASSERT_EQ(held->validations().size(), 2u);
  EXPECT_TRUE(asValidator(held->validations()[0]));
  EXPECT_TRUE(std::dynamic_pointer_cast<ParentViewScreenshotableRule>(held->validations()[1]));
}

}  // namespace capture_registrations_test
}  // namespace qvx::replay
