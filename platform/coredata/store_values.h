#pragma once

// How attribute values are kept in the store, and how predicate operands are matched to them.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/coredata/managed_object_model.h"
#include "platform/foundation/values/value.h"

namespace platform::coredata_detail {

// The value as the attribute of a column keeps it; raises NSInvalidArgumentException for a wrong
// kind.
Value storedForm(const Column& attribute, Value value);
// Hands the column of the current row, as its kind reads, to `take` (a text as std::string, an
// integer or a link as std::int64_t, a Boolean, a double, a Date, data as Bytes), so the caller
// builds its value in place; false, without calling it, for NULL.
template <class Take>
bool readColumnInto(sqlite3_stmt* statement, int index, const Column& column, Take&& take) {
  // The column's value once, then read through the value functions, which skip the statement's
  // checks the column functions repeat per call (the connection is used under the store's lock).
  sqlite3_value* stored = sqlite3_column_value(statement, index);
  if (!column.toOne && column.type == NSAttributeType::string) {
    // A text that is there spares asking for its type.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(stored));
    if (text == nullptr) return false;  // NULL (an empty text or blob reads as "")
    take(std::string(text, static_cast<std::size_t>(sqlite3_value_bytes(stored))));
    return true;
  }
  const int type = sqlite3_value_type(stored);
  if (type == SQLITE_NULL) return false;
  if (column.toOne) {
    take(static_cast<std::int64_t>(sqlite3_value_int64(stored)));
    return true;
  }
  switch (column.type) {
    case NSAttributeType::string:
      return false;  // read above
    case NSAttributeType::integer16:
    case NSAttributeType::integer32:
    case NSAttributeType::integer64:
      take(static_cast<std::int64_t>(sqlite3_value_int64(stored)));
      return true;
    case NSAttributeType::boolean:
      take(sqlite3_value_int64(stored) != 0);
      return true;
    case NSAttributeType::double_:
      take(sqlite3_value_double(stored));
      return true;
    case NSAttributeType::date:
      take(Date::withTimeIntervalSinceReferenceDate(sqlite3_value_double(stored)));
      return true;
    case NSAttributeType::binary: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_value_blob(stored));
      const int size = sqlite3_value_bytes(stored);
      take(Bytes(bytes, bytes + size));
      return true;
    }
    case NSAttributeType::number:
      if (type == SQLITE_INTEGER) {
        take(static_cast<std::int64_t>(sqlite3_value_int64(stored)));
        return true;
      }
      if (type == SQLITE_FLOAT) {
        take(sqlite3_value_double(stored));
        return true;
      }
      return false;
  }
  return false;
}
// The operand a comparison with the column binds; none when the value can match no stored value
// (a text that is no finite number for a numeric column, a number for a text column).
std::optional<Value> operandFor(const Column& column, const Value& value);

}  // namespace platform::coredata_detail
