/*
 * Writes a gesture's sampled points as coordinate and time-offset arrays for its dictionary.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"

namespace qvx::replay {

platform::ValueDict GestureEvent::eventFields() const {
  platform::ValueArray points;
  for (const auto& checkpoint : checkpoints()) {
    std::int64_t offset = 0;
    if (const auto owner = checkpoint->gestureEvent()) {
      // A point taken 0.25 s after the start gives 250; one before it gives a negative offset.
      offset = eventMilliseconds(checkpoint->time().timeIntervalSinceDate(owner->startTime()));
    }
    points.emplace_back(platform::ValueArray{checkpoint->x(), checkpoint->y(), offset});
  }
  return {{"checkpoints", std::move(points)}};
}

}  // namespace qvx::replay
