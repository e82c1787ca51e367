#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// Something that keeps deadlines on the platform clock and can act on them from any thread (the
// dispatch timer list: it only queues work when a deadline comes). A manual clock that is moved
// forward steps through the registered sources' deadlines one by one, in order, calling fireDue()
// at each, so that work comes due in deadline order even when time jumps by minutes.
class ClockDeadlineSource {
 public:
  virtual ~ClockDeadlineSource() = default;
  // The earliest pending deadline (machine-time ns), if any.
  virtual std::optional<std::uint64_t> nextDeadline() = 0;
  // Acts on every deadline <= now, in deadline order. Must not block on the clock.
  virtual void fireDue(std::uint64_t now) = 0;
};

// Registration is for the life of the process (sources are process-wide singletons).
void registerClockDeadlineSource(ClockDeadlineSource* source);

// The earliest deadline over all registered sources.
std::optional<std::uint64_t> nextClockDeadline();

// Calls fireDue(now) on every registered source.
void fireDueClockDeadlines(std::uint64_t now);

}  // namespace platform
