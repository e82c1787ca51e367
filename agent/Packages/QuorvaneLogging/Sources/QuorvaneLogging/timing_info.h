#pragma once

#include <optional>
#include <string>

#include "platform/foundation/values/date.h"

namespace qvx {

// A start-up self-timing record of the classic core. Filled by one thread, then handed to the
// logger (which keeps it as std::shared_ptr<TimingInfo>).
class TimingInfo {
 public:
  TimingInfo(platform::Date start, std::optional<platform::Date> end, std::string name,
             bool completed)
      : start(start), end(end), name(std::move(name)), completed(completed) {}

  // Seconds from start to end; an absent end counts as 1970.
  double duration() const;
  // "duration: %f | start: %.04f | end: %.04f | name: <name>"
  std::string debugDescription() const;

  platform::Date start;
  std::optional<platform::Date> end;
  std::string name;
  bool completed;
};

}  // namespace qvx
