#pragma once

// How attribute values are kept in the store, and how predicate operands are matched to them.

#include <sqlite3.h>

#include <optional>

#include "platform/coredata/managed_object_model.h"
#include "platform/foundation/values/value.h"

namespace platform::coredata_detail {

// The value as the attribute of a column keeps it; raises NSInvalidArgumentException for a wrong
// kind.
Value storedForm(const Column& attribute, Value value);
// The column of the current row as its kind reads (a link as its destination's row id); none for
// NULL.
Value readColumn(sqlite3_stmt* statement, int index, const Column& column);
// The operand a comparison with the column binds; none when the value can match no stored value
// (a text that is no finite number for a numeric column, a number for a text column).
std::optional<Value> operandFor(const Column& column, const Value& value);

}  // namespace platform::coredata_detail
