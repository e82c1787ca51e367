#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// The dispatch timer list: one process-wide list of (deadline, action) kept on the platform clock.
// A thread waits (ClockCondition) for the earliest deadline and runs due actions in deadline order
// (ties in the order they were added); a manual clock runs them itself while it steps (the list is
// a ClockDeadlineSource). Actions only queue work and must not block.
//
// Returns an id for cancelScheduledDispatchAction().
std::uint64_t scheduleDispatchAction(std::uint64_t deadline, std::function<void()> action);
// Drops a pending action (no-op when it has run or is unknown).
void cancelScheduledDispatchAction(std::uint64_t id);

}  // namespace platform
