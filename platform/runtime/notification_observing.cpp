#include "platform/runtime/notification_observing.h"

#include <memory>

#include "platform/runtime/message_send.h"

namespace platform {

void addObserver(NotificationCenter& center, const Id& observer, Sel selector,
                 const std::string& name, const void* object) {
  if (!observer) return;
  std::weak_ptr<Object> weakObserver = observer;
  center.addObserver(
      observer.get(), name,
      [weakObserver, selector](const Notification& notification) {
        Id target = weakObserver.lock();
        if (!target) return;
        // A selector without argument is sent without the notification, as the platform drops
        // the argument such a method does not take.
        if (selector.argumentCount() == 0) {
          msgSend<void>(target, selector);
        } else {
          msgSend<void>(target, selector, notification);
        }
      },
      object);
}

void removeObserver(NotificationCenter& center, const Id& observer) {
  center.removeObserver(observer.get());
}

}  // namespace platform
