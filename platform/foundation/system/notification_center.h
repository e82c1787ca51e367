#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/system/notification.h"

namespace platform {

// What addObserverForName answers: the identity of the block's registration. Pass it to
// removeObserver to end the registration; dropping the token does not end it.
class NotificationObserverToken {
 public:
  const void* identity() const { return this; }
};

// Delivers notifications synchronously on the posting thread to every matching registration, in
// the order of registration. Observers are identified by an opaque pointer (the observing object;
// the object runtime registers selector-based observers with the object's identity and a callback
// that sends the message). Any thread may post, add and remove at any time, also from inside a
// delivery: a registration removed during a delivery is not called after its removal; one added
// during a delivery is called from the next post on.
class NotificationCenter {
 public:
  using Callback = std::function<void(const Notification&)>;

  static NotificationCenter& defaultCenter();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // Registers `callback` for `name` (empty: every name) sent by `object` (null: any sender).
  void addObserver(const void* observer, const std::string& name, Callback callback,
                   const void* object = nullptr);
  std::shared_ptr<NotificationObserverToken> addObserverForName(const std::string& name,
                                                                Callback callback,
                                                                const void* object = nullptr);

  // Every registration of `observer`.
  void removeObserver(const void* observer);
  void removeObserver(const std::shared_ptr<NotificationObserverToken>& token);
  // The registrations of `observer` for `name` (empty: any) and `object` (null: any).
  void removeObserver(const void* observer, const std::string& name, const void* object = nullptr);

  void post(const Notification& notification);
  void postNotificationName(const std::string& name, std::shared_ptr<void> object = nullptr,
                            Value userInfo = {});
  // The same for an object of a known type, which the notification keeps (Notification::objectAs).
  template <class T>
  void postNotificationName(const std::string& name, std::shared_ptr<T> object,
                            Value userInfo = {}) {
    post(Notification{name, std::move(object), std::move(userInfo), &typeid(T)});
  }

 private:
  struct Registration {
    const void* observer;
    std::string name;
    const void* object;
    Callback callback;
    std::atomic<bool> active{true};
  };

  void removeWhere(const std::function<bool(const Registration&)>& match);

  std::mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace platform
