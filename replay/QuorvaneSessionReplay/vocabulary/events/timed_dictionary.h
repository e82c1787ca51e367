#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"

namespace qvx::replay {

// The dictionary form of a recorded object, with the times it spans; a new one has no times and
// an empty dictionary.
struct TimedDictionary {
  std::optional<platform::Date> startTime;
  std::optional<platform::Date> endTime;
  platform::ValueDict dictionary;

  // Widens the range to take in `start` and `end`: the start becomes the earlier one (`start`
  // when there was none), the end the later one (`end` when there was none).
  void extendTimeRange(platform::Date start, platform::Date end);
};

// An object with a dictionary form and child items that have one too (a session and its events).
class TimedDictionaryProtocol {
 public:
  virtual ~TimedDictionaryProtocol() = default;
  // The child items, listed under childItemsKey().
  virtual std::vector<std::shared_ptr<TimedDictionaryProtocol>> childItems() const = 0;
  virtual std::string childItemsKey() const = 0;
  // The object's own form.
  virtual TimedDictionary toTimedDictionary() const = 0;
};

}  // namespace qvx::replay
