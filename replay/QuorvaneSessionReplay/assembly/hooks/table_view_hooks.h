#pragma once

namespace qvx::replay {

// Adds UITableView's hook methods: qvReloadData (the reload, then, except in the tables of pickers
// ("UIPickerTableView"), the table's logic, made on its first reload by instrumentTableView) and
// qvLayoutSubviews (the layout, then the pending reload of the table's logic), with their backUp_
// placeholders. Once per process; the engine installs them.
void addTableViewHookMethods();

}  // namespace qvx::replay
