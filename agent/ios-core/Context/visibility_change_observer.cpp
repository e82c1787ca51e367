/*
 * Relays two application notifications to a list of listeners, in opposite orders for the two
 * directions. start() stores the listeners and registers the selectors that the class definition
 * binds to methods; stop() only unregisters. The lock guards the list alone, and each notification
 * works on a copy of it.
 */
#include "agent/ios-core/Context/visibility_change_observer.h"

#include "platform/foundation/system/application_notifications.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/runtime/class_builder.h"
#include "platform/runtime/notification_observing.h"

namespace qvx {

QVX_DEFINE_CLASS(VisibilityChangeObserver, "QVXVisibilityChangeObserver", platform::NSObject) {
  // The selector texts must equal those registered in start(), or the notification would not reach
  // its method.
  builder.method("toBackground:", [](VisibilityChangeObserver& self,
                                     const platform::Notification&) { self.toBackground(); });
  builder.method("toForeground:", [](VisibilityChangeObserver& self,
                                     const platform::Notification&) { self.toForeground(); });
}

std::shared_ptr<VisibilityChangeObserver> VisibilityChangeObserver::make() {
  return platform::create<VisibilityChangeObserver>();
}

void VisibilityChangeObserver::start(
    std::vector<std::shared_ptr<VisibilityChangeListenerProtocol>> listeners) {
  {
    // The list is in place before the observers are registered, so the first notification already
    // sees it, and the lock is released before the notification centre is called.
    std::lock_guard guard(lock_);
    listeners_ = std::move(listeners);
  }
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::addObserver(center, self(), QVX_SEL("toBackground:"),
                        platform::UIApplicationDidEnterBackgroundNotification);
  platform::addObserver(center, self(), QVX_SEL("toForeground:"),
                        platform::UIApplicationDidBecomeActiveNotification);
}

void VisibilityChangeObserver::stop() {
  platform::removeObserver(platform::NotificationCenter::defaultCenter(), self());
}

std::vector<std::shared_ptr<VisibilityChangeListenerProtocol>> VisibilityChangeObserver::listeners()
    const {
  std::lock_guard guard(lock_);
  return listeners_;
}

void VisibilityChangeObserver::toBackground() {
  // The callbacks run on a copy with the lock released, so a listener may call start() or
  // listeners() without deadlocking. Listeners A, B, C are called as C, B, A.
  const auto snapshot = listeners();
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) (*it)->onToBackground();
}

void VisibilityChangeObserver::toForeground() {
  // The returned copy lives until the loop ends, which keeps the listeners alive even if start()
  // replaces the list meanwhile.
  for (const auto& listener : listeners()) listener->onToForeground();
}

}  // namespace qvx
