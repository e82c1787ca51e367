/*
 * Adds to UITableView the methods through which the replay learns of table reloads. A reload runs
 * the replaced method first, then finds or creates the table's logic object and notifies it. Each
 * layout also runs the replaced method first and, while that logic holds a reload event, asks it
 * to flush. The logic stored on the table is the state the two hooks share.
 */
#include "replay/QuorvaneSessionReplay/assembly/hooks/table_view_hooks.h"

#include <mutex>
#include <string>

#include "agent/ios-core/Swizzle/twin_methods.h"
#include "platform/runtime/runtime_functions.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/capture/table_reload_logic.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"

namespace qvx::replay {

namespace {

// The result has to match the engine's backup form: "reloadData" gives
// "backUp_UITableView_reloadData".
platform::Sel tableBackup(const char* selector) {
  return platform::sel_registerName(std::string("backUp_UITableView_") + selector);
}

}  // namespace

void addTableViewHookMethods() {
  static std::once_flag once;
  std::call_once(once, [] {
    using platform::Object;
    platform::Class* cls = platform::UITableView::staticClass();
    const platform::Sel reloadBackup = tableBackup("reloadData");
    const platform::Sel layoutBackup = tableBackup("layoutSubviews");
    qvx::addTwinMethod<void>(
        cls, QVX_SEL("qvReloadData"), qvx::BackupSelector{reloadBackup},
        [reloadBackup](Object& self) {
          self.send<void>(reloadBackup);
          auto* table = dynamic_cast<platform::UITableView*>(&self);
          // The tables inside pickers are part of the picker.
          if (table == nullptr || typeName(self) == "UIPickerTableView") return;
          // A first reload finds no logic, so the table is told to make its own. The logic is then
          // read again, because the message returns nothing.
          if (!tableReloadLogic(*table)) self.send<void>(QVX_SEL("instrumentTableView"));
          if (const auto logic = tableReloadLogic(*table)) {
            logic->tableViewDidReload(std::static_pointer_cast<platform::UITableView>(self.self()));
          }
        });
    qvx::addTwinMethod<void>(cls, QVX_SEL("qvLayoutSubviews"), qvx::BackupSelector{layoutBackup},
                             [layoutBackup](Object& self) {
                               self.send<void>(layoutBackup);
                               auto* table = dynamic_cast<platform::UITableView*>(&self);
                               if (table == nullptr) return;
                               const auto logic = tableReloadLogic(*table);
                               // A table without logic, or one whose logic holds no reload event,
                               // has nothing to flush.
                               if (logic && logic->tableReloadEvent()) {
                                 logic->flushPendingEvent(logic->isVCAlreadyShown());
                               }
                             });
    // Replaces no UIKit method, so it is added without a backup.
    platform::addMethod(cls, "instrumentTableView", [](Object& self) {
      const auto table = std::dynamic_pointer_cast<platform::UITableView>(self.self());
      if (table) setTableReloadLogic(*table, Assembly::shared().makeTableReloadLogic(table));
    });
  });
}

}  // namespace qvx::replay
