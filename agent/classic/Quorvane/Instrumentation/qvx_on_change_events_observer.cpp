/*
 * Keeps the list of view-change listeners and passes each change on to them. Changes to the list
 * happen under the lock, while listeners are called and released without it, so their code may
 * call back into the registry without a deadlock.
 */
#include "agent/classic/Quorvane/Instrumentation/qvx_on_change_events_observer.h"

#include <algorithm>

namespace qvx {

std::shared_ptr<QVXOnChangeEventsObserver> QVXOnChangeEventsObserver::sharedInstance() {
  // Never destroyed: the replay framework may still notify while the process ends.
  static const auto& shared =
      *new std::shared_ptr<QVXOnChangeEventsObserver>(std::make_shared<QVXOnChangeEventsObserver>());
  return shared;
}

void QVXOnChangeEventsObserver::addListener(const Listener& listener) {
  if (!listener) return;
  std::lock_guard lock(mutex_);
  listeners_.push_back(listener);
}

void QVXOnChangeEventsObserver::removeListener(const Listener& listener) {
  std::vector<Listener> removed;  // released outside the lock
  std::lock_guard lock(mutex_);
  // The stable partition keeps the remaining listeners in their order of registration.
  auto keep = std::stable_partition(listeners_.begin(), listeners_.end(),
                                    [&](const Listener& l) { return l != listener; });
  removed.assign(keep, listeners_.end());
  listeners_.erase(keep, listeners_.end());
}

void QVXOnChangeEventsObserver::notifyListeners(int32_t viewType, const platform::CGRect& frame) {
  // A listener removed by another during this round is still told, since the snapshot holds it. No
  // null check is needed because addListener turns null away.
  for (const auto& listener : getListeners()) listener->viewDidChange(viewType, frame);
}

std::vector<QVXOnChangeEventsObserver::Listener> QVXOnChangeEventsObserver::getListeners() const {
  std::lock_guard lock(mutex_);
  return listeners_;
}

void QVXOnChangeEventsObserver::resetListeners() {
  std::vector<Listener> removed;
  std::lock_guard lock(mutex_);
  // The emptied list dies after the lock is released, as it was declared first.
  removed.swap(listeners_);
}

}  // namespace qvx
