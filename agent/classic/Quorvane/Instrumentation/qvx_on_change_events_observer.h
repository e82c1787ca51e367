#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/ios-core/Contracts/view_change_listener.h"
#include "platform/uikit/cg_geometry.h"

namespace qvx {

// A listener for view changes; the replay framework implements it.
using QVXOnChangeEventsListener = ViewChangeListener;

// The process-wide registry of view-change listeners, the meeting point of the agent and the
// replay framework. Listeners are held strongly, in the order of registration. The list is locked,
// and notification goes to a snapshot taken under the lock, so a listener may add or remove
// listeners (itself included) while it is notified.
class QVXOnChangeEventsObserver {
 public:
  using Listener = std::shared_ptr<QVXOnChangeEventsListener>;

  // Made once per process, on first use.
  static std::shared_ptr<QVXOnChangeEventsObserver> sharedInstance();

  // Appends the listener (twice when added twice); a null listener is ignored.
  void addListener(const Listener& listener);
  // Removes every entry of the listener.
  void removeListener(const Listener& listener);
  // Tells every listener, in registration order.
  void notifyListeners(int32_t viewType, const platform::CGRect& frame);
  // A snapshot of the listeners.
  std::vector<Listener> getListeners() const;
  void resetListeners();

 private:
  mutable std::mutex mutex_;
  std::vector<Listener> listeners_;
};

}  // namespace qvx
