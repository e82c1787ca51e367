/*
 * Keeps at most one pending reload event per logic and records it with or without a picture. A
 * reload stores the event before it and leaves a new one pending; once the controller has
 * appeared, flushPendingEvent(true) queues the partial capture. The table owns the logic through
 * an associated holder object, while the logic points back weakly, so the two do not keep each
 * other alive.
 */
#include "replay/QuorvaneSessionReplay/capture/table_reload_logic.h"

#include <mutex>
#include <string>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/runtime/associated_objects.h"
#include "platform/runtime/runtime_functions.h"
#include "replay/QuorvaneSessionReplay/capture/capture_flow.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/capture/view_controller_resolution.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace table_reload_impl {

// Only the address matters, as the association key, so getter and setter must use this same
// object; the value is not read.
const char kTableReloadLogicKey = 0;

// Called directly when no picture is taken and passed to capturePartial otherwise, so both paths
// write the same line.
void logTracked() {
  SRLogger::log(LogCategory::tracking, "Tracking table reload event", LogLevel::all);
}

}  // namespace table_reload_impl

// Carries a table's logic as an associated object.
class TableReloadLogicHolder : public platform::NSObject {
  QVX_OBJECT(TableReloadLogicHolder)
 public:
  static std::shared_ptr<TableReloadLogicHolder> make(std::shared_ptr<TableReloadLogic> logic) {
    // The logic is set after creation because the constructor takes no arguments.
    auto holder = platform::create<TableReloadLogicHolder>();
    holder->logic = std::move(logic);
    return holder;
  }
  std::shared_ptr<TableReloadLogic> logic;

 protected:
  TableReloadLogicHolder() = default;
};

QVX_DEFINE_CLASS(TableReloadLogicHolder, "QuorvaneSessionReplay.TableReloadLogicHolder",
                 platform::NSObject) {
  (void)builder;
}

void TableReloadLogic::tableViewDidReload(const std::shared_ptr<platform::UITableView>& tableView) {
  const auto session =
      currentSessionDataSource() ? currentSessionDataSource()->currentSession() : nullptr;
  if (!session) return;
  if (!replayEventTriggerGate() ||
      !replayEventTriggerGate()->evaluate(ReplayEventTrigger::tableReload)) {
    return;
  }
  // Runs before the table is replaced, so the earlier event is stored against the table it came
  // from. With the controller shown, reloads A and B before one layout pass leave A stored without
  // a picture and B pending.
  flushPendingEvent(false);
  if (tableView_.lock() != tableView) tableView_ = tableView;
  tableReloadEvent_ = std::make_shared<Event>(TrackingEventType::loadTable);
  // Before its controller appeared the table is still being built: no picture of it yet.
  if (!isVCAlreadyShown_) flushPendingEvent(false);
}

void TableReloadLogic::flushPendingEvent(bool takeScreenshot) {
  const auto session =
      currentSessionDataSource() ? currentSessionDataSource()->currentSession() : nullptr;
  if (!session || !tableReloadEvent_) return;
  const auto table = tableView_.lock();
  if (!table) {
    SRLogger::log(LogCategory::tracking,
                  "TableReload tracker has lost reference to the tableView it was tracking",
                  LogLevel::all);
    return;
  }
  // Taken out of the field before it is recorded, so a second flush finds nothing and cannot
  // record the same reload twice.
  const auto event = std::move(tableReloadEvent_);
  tableReloadEvent_ = nullptr;
  const auto& tracker = eventTracker();
  if (!tracker) return;
  if (!takeScreenshot) {
    storeWithoutScreenshot(*tracker, event, session, *table);
    table_reload_impl::logTracked();
    return;
  }
  // After the layout work of this turn has finished.
  platform::DispatchQueue::main()->async([tracker, event, session, table] {
    // The strong references in the block keep the table and the tracker alive until the capture
    // has been started.
    capturePartial(*tracker, event, session, table, std::nullopt, false,
                   &table_reload_impl::logTracked);
  });
}

void TableReloadLogic::didAppear(const ViewControllerMetadataRef& metadata) {
  // Appearances of other controllers, and those reported before a table is set, leave the flag as
  // it is.
  const auto table = tableView_.lock();
  if (table && isEnclosingControllerOf(*table, metadata)) isVCAlreadyShown_ = true;
}

std::shared_ptr<TableReloadLogic> tableReloadLogic(const platform::UITableView& tableView) {
  const auto holder = std::dynamic_pointer_cast<TableReloadLogicHolder>(
      platform::objc_getAssociatedObject(&tableView, &table_reload_impl::kTableReloadLogicKey));
  return holder ? holder->logic : nullptr;
}

void setTableReloadLogic(const platform::UITableView& tableView,
                         const std::shared_ptr<TableReloadLogic>& logic) {
  // A null logic sets a null association, which removes the holder and with it the table's hold on
  // the logic.
  platform::objc_setAssociatedObject(
      &tableView, &table_reload_impl::kTableReloadLogicKey,
      logic ? TableReloadLogicHolder::make(logic) : nullptr,
      platform::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

}  // namespace qvx::replay
