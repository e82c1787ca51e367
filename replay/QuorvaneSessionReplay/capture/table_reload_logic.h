#pragma once

#include <memory>
#include <utility>

#include "platform/runtime/object.h"
#include "platform/uikit/ui_scroll_views.h"
#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"

namespace qvx::replay {

class Event;

// Records the reloads of one table view, a listener of the view-controller fan-out; one per
// instrumented table view, kept by its caller. A placeholder that the table capture fills in
// later.
class TableReloadLogic : public ViewControllerEventsListener, public GatedCaptureLogic {
 public:
  TableReloadLogic(std::shared_ptr<EventTracker> eventTracker,
                   std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                   std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : GatedCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate)) {}

  // The table view this logic belongs to, held weakly; empty at creation.
  std::shared_ptr<platform::UITableView> tableView() const { return tableView_.lock(); }
  void setTableView(const std::shared_ptr<platform::UITableView>& tableView) {
    tableView_ = tableView;
  }
  // The reload kept pending until its controller has been shown; none at creation.
  const std::shared_ptr<Event>& tableReloadEvent() const { return tableReloadEvent_; }
  // Whether the table's controller has already been shown; false at creation.
  bool isVCAlreadyShown() const { return isVCAlreadyShown_; }

 private:
  platform::Weak<platform::UITableView> tableView_;
  std::shared_ptr<Event> tableReloadEvent_;
  bool isVCAlreadyShown_ = false;
};

}  // namespace qvx::replay
