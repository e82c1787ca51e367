#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "agent/ios-core/Contracts/visibility_change_listener_protocol.h"
#include "platform/runtime/ns_object.h"

namespace qvx {

class VisibilityChangeObserverProtocol {
 public:
  virtual ~VisibilityChangeObserverProtocol() = default;
  // Takes the listeners and observes the application's background and active notifications.
  virtual void start(std::vector<std::shared_ptr<VisibilityChangeListenerProtocol>> listeners) = 0;
  // Leaves the default notification centre; the listeners stay.
  virtual void stop() = 0;
};

// Turns the application's notifications into listener calls on the posting thread: on entering
// the background each listener's onToBackground() from the last to the first, on becoming active
// each onToForeground() from the first to the last. A runtime object, so that the notification
// centre reaches it by selector ("toBackground:", "toForeground:").
class VisibilityChangeObserver : public platform::NSObject, public VisibilityChangeObserverProtocol {
  QVX_OBJECT(VisibilityChangeObserver)
 public:
  static std::shared_ptr<VisibilityChangeObserver> make();

  void start(std::vector<std::shared_ptr<VisibilityChangeListenerProtocol>> listeners) override;
  void stop() override;
  void toBackground();
  void toForeground();
  std::vector<std::shared_ptr<VisibilityChangeListenerProtocol>> listeners() const;

 protected:
  VisibilityChangeObserver() = default;

 private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<VisibilityChangeListenerProtocol>> listeners_;
};

}  // namespace qvx
