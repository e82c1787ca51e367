#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class CurrentSessionDataSource;
class EventTracker;

// Records the reloads of lists the agent reports as view changes. A placeholder that the list
// capture fills in later.
class SwiftUITableReloadLogic {
 public:
  SwiftUITableReloadLogic(std::shared_ptr<EventTracker> eventTracker,
                          std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource)
      : eventTracker_(std::move(eventTracker)),
        currentSessionDataSource_(std::move(currentSessionDataSource)) {}
  virtual ~SwiftUITableReloadLogic() = default;

  const std::shared_ptr<EventTracker>& eventTracker() const { return eventTracker_; }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }

 private:
  std::shared_ptr<EventTracker> eventTracker_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
};

}  // namespace qvx::replay
