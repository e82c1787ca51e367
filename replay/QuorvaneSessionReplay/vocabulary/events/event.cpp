/*
 * Builds an event's dictionary form and turns floating-point numbers into integers with defined
 * results for every input. toTimedDictionary copies the guarded fields, fills an inner dictionary
 * from them and from the subclass's eventFields(), then wraps it with the frame and mask entries.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"

#include <cmath>
#include <limits>

#include "replay/QuorvaneSessionReplay/vocabulary/events/capture_helpers.h"

namespace qvx::replay {

std::int64_t truncatedInt64(double value) {
  // NaN compares false with both limits below, so without this test it would reach the cast, which
  // is undefined for it.
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

void TimedDictionary::extendTimeRange(platform::Date start, platform::Date end) {
  startTime = optionalDateLess(startTime, start);
  endTime = optionalDateGreaterOrEqual(endTime, end);
}

TimedDictionary Event::toTimedDictionary() const {
  platform::Date start;
  std::optional<platform::Date> end;
  std::optional<UIEventMetadata> metadata;
  bool isMasked = false;
  std::optional<std::string> color;
  {
    // One lock over all the reads gives a consistent snapshot. It must end before eventFields()
    // runs: the mutex is not recursive, and GestureEvent's override calls startTime(), which takes
    // the same lock.
    std::lock_guard lock(lock_);
    start = startTime_;
    end = endTime_;
    metadata = uiMetadata_;
    isMasked = masked_;
    color = maskColor_;
  }

  platform::ValueDict own;
  own.emplace("startTime", eventMilliseconds(start.timeIntervalSince1970()));
  if (metadata && metadata->screenshotId) own.emplace("screenshotId", *metadata->screenshotId);
  own.emplace("type", std::string(rawValue(type_)));
  for (auto& [key, value] : eventFields()) own.insert_or_assign(key, std::move(value));

  TimedDictionary form;
  form.extendTimeRange(start, end.value_or(start));
  const UIEventMetadata frame = metadata.value_or(UIEventMetadata{});
  form.dictionary.emplace("coord", platform::ValueArray{frame.positionX, frame.positionY,
                                                        frame.width, frame.height});
  form.dictionary.emplace("masked", isMasked);
  form.dictionary.emplace("events", platform::ValueArray{platform::Value(std::move(own))});
  if (isMasked && color) form.dictionary.emplace("maskColor", *color);
  return form;
}

}  // namespace qvx::replay
