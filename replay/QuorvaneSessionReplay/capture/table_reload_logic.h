#pragma once

#include <memory>
#include <utility>

#include "platform/runtime/object.h"
#include "platform/uikit/ui_scroll_views.h"
#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"

namespace qvx::replay {

class Event;

// Records the reloads of one table view as `loadTable` events. Before the table's controller has
// appeared, each reload is stored at once without screenshot; afterwards the reload waits as the
// pending event for the table's next layout pass, which captures the table on the next turn of
// the main queue (a reload coming first stores the waiting one without screenshot). A listener of
// the view-controller fan-out; one per reloaded table view, kept by the table. Main thread.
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
  // The reload waiting for the next layout pass, or null.
  const std::shared_ptr<Event>& tableReloadEvent() const { return tableReloadEvent_; }
  // The table's controller has appeared; never reset.
  bool isVCAlreadyShown() const { return isVCAlreadyShown_; }

  // After the table's own reloadData: session, gate `tableReload`, the earlier pending event
  // stored without screenshot, the new pending event (stored at once before the controller
  // appeared).
  virtual void tableViewDidReload(const std::shared_ptr<platform::UITableView>& tableView);
  // Records the pending event: without screenshot, or (`takeScreenshot`) as a partial capture of
  // the table queued on the main queue. A table that is gone keeps the event and logs a line.
  virtual void flushPendingEvent(bool takeScreenshot);

  void didAppear(const ViewControllerMetadataRef& metadata) override;

 private:
  platform::Weak<platform::UITableView> tableView_;
  std::shared_ptr<Event> tableReloadEvent_;
  bool isVCAlreadyShown_ = false;
};

// The logic a table view keeps (UITableView.tableReloadLogic), or null.
std::shared_ptr<TableReloadLogic> tableReloadLogic(const platform::UITableView& tableView);
// Keeps `logic` on the table for its life, in place of an earlier one.
void setTableReloadLogic(const platform::UITableView& tableView,
                         const std::shared_ptr<TableReloadLogic>& logic);

}  // namespace qvx::replay
