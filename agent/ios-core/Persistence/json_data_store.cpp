/*
 * Rebuilds a record recursively so that dates at any depth become plain numbers, with dictionary
 * keys and other values unchanged, and turns a single number back into a date.
 */
#include "agent/ios-core/Persistence/json_data_store.h"

namespace qvx {

platform::Value withRecordDates(const platform::Value& record) {
  if (const auto date = record.asDate()) {
    return platform::Value(date->timeIntervalSinceReferenceDate());
  }
  if (const auto* dict = record.dictPtr()) {
    platform::ValueDict converted;
    for (const auto& [key, value] : *dict) converted.emplace(key, withRecordDates(value));
    return platform::Value(std::move(converted));
  }
  if (const auto* array = record.arrayPtr()) {
    platform::ValueArray converted;
    converted.reserve(array->size());
    for (const auto& value : *array) converted.push_back(withRecordDates(value));
    return platform::Value(std::move(converted));
  }
  return record;
}

std::optional<platform::Date> recordDate(const platform::Value& json) {
  const auto seconds = json.asDouble();
  // A stored number bears no mark of having been a date, so callers must know which fields to
  // pass.
  if (!seconds) return std::nullopt;
  return platform::Date::withTimeIntervalSinceReferenceDate(*seconds);
}

}  // namespace qvx
