/*
 * Splits the list in a single walk from the front, filling result_ on the way, and passes that
 * result to the completion handler through finishThen(). The list has to arrive newest first,
 * because the first event is the reference for elapsed time.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/trim_events_operation.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace qvx::replay {
namespace {

// The KiB a screenshot adds: its size when that is a finite, non-negative number, else 0 (a NaN
// would keep the sum from ever passing the threshold).
double countedScreenshotSize(const std::optional<double>& size) {
  if (!size || !std::isfinite(*size) || *size < 0) return 0;
  return *size;
}

}  // namespace

TrimEventsOperation::TrimEventsOperation(std::vector<std::shared_ptr<Event>> events,
                                         CompletionHandler completionHandler, double minKB,
                                         double minSeconds)
    : events_(std::move(events)),
      completionHandler_(std::move(completionHandler)),
      minKB_(minKB),
      minSeconds_(minSeconds) {}

TrimEventsOperation::~TrimEventsOperation() = default;

void TrimEventsOperation::execute() {
  if (events_.empty()) {
    finishThen([&] {
      if (completionHandler_) completionHandler_(result_);
    });
    return;
  }
  const double reference = events_.front()->startTime().timeIntervalSince1970();
  std::set<std::string> seen;
  // Starts at the full size, so a walk that never stops leaves nothing to remove.
  std::size_t kept = events_.size();
  for (std::size_t i = 0; i < events_.size(); ++i) {
    const auto& event = events_[i];
    result_.trimmedEvents.push_back(event);
    if (const auto metadata = event->uiMetadata(); metadata && metadata->screenshotId) {
      // insert().second is true only for an identifier not seen before in this run.
      if (seen.insert(*metadata->screenshotId).second) {
        result_.accumulatedSize += countedScreenshotSize(metadata->screenshotSize);
      }
    }
    const double elapsed = reference - event->startTime().timeIntervalSince1970();
    // With minSeconds 60 and minKB 100, events at 1000, 950 and 930 s with distinct 60 KiB
    // screenshots reach 0 s/60, 50 s/120 and 70 s/180. The third closes the part: kept is 3 and
    // trimmedTime 70.
    if (elapsed >= minSeconds_ && result_.accumulatedSize > minKB_) {
      result_.trimmedTime = elapsed;
      kept = i + 1;
      break;
    }
  }
  result_.eventsToRemove.assign(events_.begin() + static_cast<std::ptrdiff_t>(kept), events_.end());
  for (std::size_t i = 0; i < kept; ++i) result_.remainingEvents.insert(events_[i]);
  finishThen([&] {
    if (completionHandler_) completionHandler_(result_);
  });
}

}  // namespace qvx::replay
