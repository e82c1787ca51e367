/*
 * Keeps registrations in one mutex-guarded list and delivers a post in two phases: matches are
 * copied as shared pointers under the lock, then their callbacks run without it, so a callback may
 * post, add or remove without deadlock. Removal both erases a registration and clears its active
 * flag; the flag is what reaches a delivery that already holds its copy.
 */
#include "platform/foundation/system/notification_center.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter& center = *new NotificationCenter;  // never destroyed
  return center;
}

void NotificationCenter::addObserver(const void* observer, const std::string& name,
                                     Callback callback, const void* object) {
  if (observer == nullptr || !callback) return;
  auto registration = std::make_shared<Registration>();
  registration->observer = observer;
  registration->name = name;
  registration->object = object;
  registration->callback = std::move(callback);
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::move(registration));
}

std::shared_ptr<NotificationObserverToken> NotificationCenter::addObserverForName(
    const std::string& name, Callback callback, const void* object) {
  auto token = std::make_shared<NotificationObserverToken>();
  addObserver(token->identity(), name, std::move(callback), object);
  return token;
}

void NotificationCenter::removeWhere(const std::function<bool(const Registration&)>& match) {
  std::lock_guard lock(mutex_);
  // A stable partition keeps the survivors in registration order, which is delivery order, and
  // leaves the removed entries intact at the tail so their flags can still be cleared.
  auto kept = std::stable_partition(registrations_.begin(), registrations_.end(),
                                    [&](const auto& r) { return !match(*r); });
  for (auto it = kept; it != registrations_.end(); ++it) (*it)->active = false;
  registrations_.erase(kept, registrations_.end());
}

void NotificationCenter::removeObserver(const void* observer) {
  if (observer == nullptr) return;
  removeWhere([observer](const Registration& r) { return r.observer == observer; });
}

void NotificationCenter::removeObserver(const std::shared_ptr<NotificationObserverToken>& token) {
  if (token) removeObserver(token->identity());
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name,
                                        const void* object) {
  if (observer == nullptr) return;
  removeWhere([&](const Registration& r) {
    // The wildcards are those of the request: removing for "A" leaves a registration that was made
    // with an empty name.
    return r.observer == observer && (name.empty() || r.name == name) &&
           (object == nullptr || r.object == object);
  });
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Registration>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if ((r->name.empty() || r->name == notification.name) &&
          (r->object == nullptr || r->object == notification.object.get())) {
        matching.push_back(r);
      }
    }
  }
  for (const auto& r : matching) {
    // The flag is read just before each call, so when the first match removes the second's
    // observer, the second is skipped.
    if (r->active.load()) r->callback(notification);
  }
}

void NotificationCenter::postNotificationName(const std::string& name, std::shared_ptr<void> object,
                                              Value userInfo) {
  // objectType stays null here, so objectAs answers null for such a notification.
  post(Notification{name, std::move(object), std::move(userInfo)});
}

}  // namespace platform
