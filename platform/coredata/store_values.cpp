/*
 * Fits values to the type of a column, in two ways that differ in how they refuse. storedForm
 * prepares a value for writing and raises an exception when the attribute cannot take it;
 * operandFor prepares a value for comparison and answers nullopt instead. Neither touches the
 * database.
 */
#include "platform/coredata/store_values.h"

#include <charconv>
#include <cmath>

#include "platform/runtime/exception.h"

namespace platform::coredata_detail {
namespace {

const char* kindText(NSAttributeType type) {
  switch (type) {
    case NSAttributeType::string:
      return "NSString";
    case NSAttributeType::date:
      return "NSDate";
    case NSAttributeType::binary:
      return "NSData";
    default:
      return "NSNumber";
  }
}

bool isNumeric(NSAttributeType type) {
  return type != NSAttributeType::string && type != NSAttributeType::date &&
         type != NSAttributeType::binary;
}

}  // namespace

// None and null both become none, whatever the type. Otherwise each case returns a fitting value,
// and a break means refusal and leads to the exception at the end.
Value storedForm(const Column& attribute, Value value) {
  if (value.isNone() || value.isNull()) return Value();
  const NSAttributeType type = attribute.type;
  switch (type) {
    case NSAttributeType::string:
      if (value.isString()) return value;
      break;
    case NSAttributeType::date:
      if (value.isDate()) return value;
      break;
    case NSAttributeType::binary:
      if (value.isData()) return value;
      break;
    // A number becomes its truth value: 2 gives true, 0.0 gives false.
    case NSAttributeType::boolean:
      if (value.isBool()) return value;
      if (auto d = value.asDouble()) return Value(*d != 0);
      break;
    case NSAttributeType::double_:
      if (value.isBool()) return Value(*value.asBool() ? 1.0 : 0.0);
      if (auto d = value.asDouble()) return Value(*d);
      break;
    // Integers and reals keep their kind here, so 3 stays an integer, while the double case above
    // turns it into 3.0.
    case NSAttributeType::number:
      if (value.isBool()) return Value(static_cast<std::int64_t>(*value.asBool() ? 1 : 0));
      if (value.isInteger() || value.isReal()) return value;
      break;
    case NSAttributeType::integer16:
    case NSAttributeType::integer32:
    case NSAttributeType::integer64:
      if (value.isBool()) return Value(static_cast<std::int64_t>(*value.asBool() ? 1 : 0));
      if (value.isInteger()) return value;
      if (auto n = int64Value(value)) return Value(*n);
      break;
  }
  NSException::raise(NSInvalidArgumentException,
                     "Unacceptable type of value for attribute: property = \"" + attribute.name +
                         "\"; desired type = " + kindText(type) + "; given value = " +
                         value.description());
}

// Two empty answers must be kept apart: a Value holding none is a usable NULL operand, while
// nullopt means the value cannot be compared with this column.
std::optional<Value> operandFor(const Column& column, const Value& value) {
  if (value.isNone() || value.isNull()) return Value();
  // Tested before the attribute type, which plays no part for a relationship.
  if (column.toOne) {
    if (value.isInteger()) return value;  // a destination row id
    return std::nullopt;
  }
  if (column.type == NSAttributeType::string) {
    if (value.isString()) return value;
    return std::nullopt;
  }
  if (column.type == NSAttributeType::binary) {
    if (value.isData()) return value;
    return std::nullopt;
  }
  // Dates become the same seconds that bindValue writes, so a plain number is taken as seconds
  // since 2001-01-01 too.
  if (column.type == NSAttributeType::date) {
    if (value.isDate()) return Value(value.asDate()->timeIntervalSinceReferenceDate());
    if (auto d = value.asDouble()) return Value(*d);
    return std::nullopt;
  }
  if (isNumeric(column.type)) {
    if (value.isBool()) return Value(static_cast<std::int64_t>(*value.asBool() ? 1 : 0));
    if (value.isInteger() || value.isReal()) return value;
    if (const std::string* text = value.stringPtr()) {
      // A text compares as the number it reads as, when it reads whole as a finite number.
      double number = 0;
      const char* end = text->data() + text->size();
      auto [at, ec] = std::from_chars(text->data(), end, number);
      // "12.5" gives 12.5. "12abc" stops early, " 12" fails because from_chars skips no spaces, an
      // empty text has no number, "1e999" is out of range and "inf" parses but is not finite;
      // these give nullopt.
      if (ec != std::errc() || at != end || !std::isfinite(number)) return std::nullopt;
      return Value(number);
    }
  }
  return std::nullopt;
}

}  // namespace platform::coredata_detail
