#pragma once

#include <memory>
#include <utility>

#include "platform/runtime/object.h"
#include "platform/uikit/ui_scroll_views.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"

namespace qvx::replay {

class CurrentSessionDataSource;
class EventTracker;
class ReplayEventTriggerGating;

// Records the reloads of one table view, a listener of the view-controller fan-out; one per
// instrumented table view, kept by its caller. A placeholder that the table capture fills in
// later.
class TableReloadLogic : public ViewControllerEventsListener {
 public:
  TableReloadLogic(std::shared_ptr<EventTracker> eventTracker,
                   std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                   std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : eventTracker_(std::move(eventTracker)),
        currentSessionDataSource_(std::move(currentSessionDataSource)),
        replayEventTriggerGate_(std::move(replayEventTriggerGate)) {}
  virtual ~TableReloadLogic() = default;

  const std::shared_ptr<EventTracker>& eventTracker() const { return eventTracker_; }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }
  const std::shared_ptr<ReplayEventTriggerGating>& replayEventTriggerGate() const {
    return replayEventTriggerGate_;
  }

  // The table view this logic belongs to, held weakly; empty at creation.
  std::shared_ptr<platform::UITableView> tableView() const { return tableView_.lock(); }
  void setTableView(const std::shared_ptr<platform::UITableView>& tableView) {
    tableView_ = tableView;
  }

 private:
  std::shared_ptr<EventTracker> eventTracker_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate_;
  platform::Weak<platform::UITableView> tableView_;
};

}  // namespace qvx::replay
