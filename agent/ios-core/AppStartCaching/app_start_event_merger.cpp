/*
 * Joins the app start reported by a cross-platform layer with the native one, so that a single set
 * of attributes covers both. merge() takes the gap between the two start times, has
 * adaptedAttributes() move the listed keys by it, then works out the joint duration and fills in
 * the native keys. Its arithmetic goes through helpers that yield nothing on overflow, and a
 * needed number that is missing or out of range ends the merge with the native attributes.
 */
#include "agent/ios-core/AppStartCaching/app_start_event_merger.h"

#include <algorithm>
#include <optional>

#include "agent/ios-core/Events/int_value_converter.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"

namespace qvx {

namespace {

// A missing key and a value the converter refuses look the same to the caller: both give nothing.
std::optional<std::int64_t> number(const platform::ValueDict& fields, const std::string& key) {
  const auto found = fields.find(key);
  if (found == fields.end()) return std::nullopt;
  return IntValueConverter::int64Value(&found->second);
}

std::optional<std::int64_t> add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

std::optional<std::int64_t> subtract(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return std::nullopt;
  return difference;
}

}  // namespace

platform::ValueDict AppStartEventMerger::adaptedAttributes(
    const platform::ValueDict& fields, const std::vector<std::string>& keys, std::int64_t offset,
    const std::shared_ptr<LoggerProtocol>& logger) {
  platform::ValueDict adapted = fields;
  for (const std::string& key : keys) {
    const auto found = adapted.find(key);
    if (found == adapted.end()) continue;
    const auto value = IntValueConverter::int64Value(&found->second);
    const auto shifted = value ? add(*value, offset) : std::nullopt;
    if (!shifted) {
      logger->warning(LogCategory::communication, __FILE__, __LINE__,
                      "Cross Platform App Start event has key " + key + " with non-int datatype.");
      continue;
    }
    found->second = platform::Value(*shifted);
  }
  return adapted;
}

platform::ValueDict AppStartEventMerger::merge(const platform::ValueDict& native,
                                               const platform::ValueDict& crossPlatform,
                                               const std::vector<std::string>& keys,
                                               const std::shared_ptr<LoggerProtocol>& logger) {
  const auto nStart = number(native, "start_time");
  if (!nStart) return native;
  const auto cStart = number(crossPlatform, "start_time");
  if (!cStart) return native;
  // A smaller cross-platform start would make the offset negative. Equal starts pass, with an
  // offset of 0.
  if (*cStart < *nStart) {
    logger->warning(LogCategory::communication, __FILE__, __LINE__,
                    "Cross Platform app start has a smaller start time " + std::to_string(*cStart) +
                        " than native " + std::to_string(*nStart),
                    SelfMonitoringEventName::crossPlatformStartEventEarly);
    return native;
  }
  const auto offset = subtract(*cStart, *nStart);
  if (!offset) return native;
  platform::ValueDict merged = adaptedAttributes(crossPlatform, keys, *offset, logger);

  const auto nDuration = number(native, "duration");
  if (!nDuration) return native;
  const auto cDuration = number(merged, "duration");
  if (!cDuration) return native;
  const auto nEnd = add(*nStart, *nDuration);
  const auto cEnd = add(*cStart, *cDuration);
  if (!nEnd || !cEnd) return native;
  // The later end counts, measured from the native start. Native start 1000 and duration 500 end
  // at 1500; cross-platform start 1200 and duration 800 end at 2000; the span is 2000 - 1000 =
  // 1000, and listed keys moved by 200.
  const auto span = subtract(std::max(*nEnd, *cEnd), *nStart);
  if (!span) return native;

  // The cross-platform value wins wherever both have a key.
  for (const auto& [key, value] : native) merged.try_emplace(key, value);
  merged["start_time"] = platform::Value(*nStart);
  merged["duration"] = platform::Value(*span);
  // A cross-platform value for this key survived the fill-in above, so the native one is put back;
  // without a native one the key goes, since the merged start is the native start.
  if (const auto nativeStart = native.find("app_start.start_time"); nativeStart != native.end()) {
    merged["app_start.start_time"] = nativeStart->second;
  } else {
    merged.erase("app_start.start_time");
  }
  merged["app_start.end_time"] = platform::Value(*span);
  return merged;
}

}  // namespace qvx
