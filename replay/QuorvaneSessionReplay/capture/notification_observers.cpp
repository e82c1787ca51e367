/*
 * Passes app lifecycle notifications, keyboard notifications and view changes on to the replay's
 * logic objects, skipping a collaborator that is null. Methods registered under selector names let
 * the notification center reach the C++ handlers. ApplicationLifecycleObserver subscribes itself
 * in make(); the other two only receive their collaborator there, so KeyboardObserver hears
 * nothing until someone subscribes it.
 */
#include "replay/QuorvaneSessionReplay/capture/notification_observers.h"

#include <utility>

#include "platform/foundation/system/application_notifications.h"
#include "platform/foundation/system/keyboard_notifications.h"
#include "platform/foundation/system/notification.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/runtime/notification_observing.h"
#include "platform/uikit/cg_rect_value.h"
#include "replay/QuorvaneSessionReplay/capture/keyboard_event_logic.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_lifecycle_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_on_view_change_events.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"

namespace qvx::replay {

QVX_DEFINE_CLASS(ApplicationLifecycleObserver, "QuorvaneSessionReplay.ApplicationLifecycleObserver",
                 platform::NSObject) {
  // The names here must match the selectors given to addObserver() in make(), since the
  // notification center finds the handler by name.
  builder.method("toBackground", [](ApplicationLifecycleObserver& self) { self.toBackground(); });
  builder.method("toForeground", [](ApplicationLifecycleObserver& self) { self.toForeground(); });
}

std::shared_ptr<ApplicationLifecycleObserver> ApplicationLifecycleObserver::make(
    std::shared_ptr<ProxyLifecycleEvents> lifecycleEventsListener,
    std::shared_ptr<Scheduler> scheduler) {
  auto observer = platform::create<ApplicationLifecycleObserver>();
  // Both collaborators are set before the subscriptions, so the first notification already finds
  // them.
  observer->lifecycleEventsListener_ = std::move(lifecycleEventsListener);
  observer->scheduler_ = std::move(scheduler);
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::addObserver(center, observer, QVX_SEL("toBackground"),
                        platform::UIApplicationDidEnterBackgroundNotification);
  // UIKit also posts this at launch and after a short interruption such as a system alert, so
  // toForeground() can run without a toBackground() before it.
  platform::addObserver(center, observer, QVX_SEL("toForeground"),
                        platform::UIApplicationDidBecomeActiveNotification);
  return observer;
}

void ApplicationLifecycleObserver::toBackground() {
  if (lifecycleEventsListener_) {
    // Goes before the scheduler because LifecycleLogic stores its background event within the
    // call, which puts the event ahead of the flow triggered below.
    lifecycleEventsListener_->lifecycleEventWithAction(LifecycleAction::toBackground);
  }
  if (scheduler_) {
    // The timer stays stopped until toForeground() restarts it; the flow is triggered once by hand
    // so that it does not have to wait for that.
    scheduler_->stopTimer();
    scheduler_->triggerSchedulerFlow();
  }
}

void ApplicationLifecycleObserver::toForeground() {
  if (lifecycleEventsListener_) {
    lifecycleEventsListener_->lifecycleEventWithAction(LifecycleAction::toForeground);
  }
  if (scheduler_) scheduler_->restartTimer();
}

QVX_DEFINE_CLASS(KeyboardObserver, "QuorvaneSessionReplay.KeyboardObserver", platform::NSObject) {
  // The trailing colon marks a selector with one argument, here the notification, and is part of
  // the name a subscriber must use.
  builder.method("keyboardDidAppearWithNotification:",
                 [](KeyboardObserver& self, const platform::Notification& notification) {
                   self.keyboardDidAppear(notification);
                 });
  builder.method("keyboardDidDisappearWithNotification:",
                 [](KeyboardObserver& self, const platform::Notification& notification) {
                   self.keyboardDidDisappear(notification);
                 });
}

std::shared_ptr<KeyboardObserver> KeyboardObserver::make(
    std::shared_ptr<KeyboardEventLogic> logic) {
  auto observer = platform::create<KeyboardObserver>();
  observer->logic_ = std::move(logic);
  return observer;
}

void KeyboardObserver::keyboardDidAppear(const platform::Notification& notification) {
  const platform::ValueDict* userInfo = notification.userInfo.dictPtr();
  // A notification without user info, without the end frame or with a value that is not a
  // rectangle is dropped whole, so neither the keyboard event nor its displayView event is
  // recorded.
  if (!userInfo || !logic_) return;
  const auto entry = userInfo->find(platform::UIKeyboardFrameEndUserInfoKey);
  if (entry == userInfo->end()) return;
  if (const auto frame = platform::cgRectValue(entry->second)) logic_->keyboardDidAppear(*frame);
}

void KeyboardObserver::keyboardDidDisappear(const platform::Notification&) {
  if (logic_) logic_->keyboardDidDisappear();
}

// No selector is registered, so viewDidChange() is reached by a direct C++ call and not through a
// notification.
QVX_DEFINE_CLASS(OnViewChangeObserver, "QuorvaneSessionReplay.OnViewChangeObserver",
                 platform::NSObject) {
  (void)builder;
}

std::shared_ptr<OnViewChangeObserver> OnViewChangeObserver::make(
    std::shared_ptr<ProxyOnViewChangeEvents> onViewChangeEventsListener) {
  auto observer = platform::create<OnViewChangeObserver>();
  observer->onViewChangeEventsListener_ = std::move(onViewChangeEventsListener);
  return observer;
}

// The view type is passed on as the plain number it came as; its meaning is left to the listener.
void OnViewChangeObserver::viewDidChange(std::int32_t viewType, const platform::CGRect& frame) {
  if (onViewChangeEventsListener_) {
    onViewChangeEventsListener_->viewDidChangeWithViewType(viewType, frame);
  }
}

}  // namespace qvx::replay
