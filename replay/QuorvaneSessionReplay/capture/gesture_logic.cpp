/*
 * Collects the points of one finger movement and turns them into either a touch or a gesture
 * event. Points must be added first, since both tracking calls return without an event when there
 * are none. A touch is built from the first point alone, a gesture from all of them, and both end
 * in the same store step, which queues a recording operation. Equality compares the collected
 * points.
 */
#include "replay/QuorvaneSessionReplay/capture/gesture_logic.h"

#include <cmath>
#include <cstdint>
#include <utility>

#include "platform/foundation/values/date.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/storage/track_event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

QVX_DEFINE_CLASS(GestureLogic, "QuorvaneSessionReplay.GestureLogic", platform::NSObject) {
  (void)builder;
}

std::shared_ptr<GestureLogic> GestureLogic::make(std::shared_ptr<EventTracker> eventTracker) {
  auto logic = platform::create<GestureLogic>();
  logic->eventTracker_ = std::move(eventTracker);
  return logic;
}

// Keeps a point only if it lies far enough from the last one kept, measured on whole coordinates.
// From (10, 10) to (13, 14) the distance is the root of 9 + 16, so 5; below the limit it is
// dropped, at the limit it is kept. Since dropped points do not move the reference, a slow drag
// still adds up to a new point.
void GestureLogic::addCheckpoint(double x, double y, std::optional<double> uiTouchTimestamp) {
  const std::int64_t wholeX = truncatedInt64(x);
  const std::int64_t wholeY = truncatedInt64(y);
  if (!checkpoints_.empty()) {
    const auto& last = *checkpoints_.back();
    const auto dx = static_cast<float>(wholeX - last.x());
    const auto dy = static_cast<float>(wholeY - last.y());
    if (std::sqrt(dx * dx + dy * dy) < ReplayLimits::kGestureCheckpointDistancePoints) return;
  }
  // The two lists grow together, so equal indexes mean the same point: here as given, below in
  // whole numbers with its time.
  checkPointsArray_.push_back({x, y});
  checkpoints_.push_back(
      std::make_shared<Checkpoint>(platform::Date::now(), wholeX, wholeY, uiTouchTimestamp));
}

void GestureLogic::trackTouch(const std::shared_ptr<Session>& session,
                              const platform::UIWindow& window) {
  // The timestamp of the first point is required because it is read without a further test below.
  if (checkpoints_.empty() || !checkpoints_.front()->uiTouchTimestamp()) return;
  const Checkpoint& first = *checkpoints_.front();
  // One reading of the clock serves the whole event. With a first point at 100.0 and now at 100.4,
  // the duration is 0.4, the start 100.0 and the end 100.4, so the three values agree.
  const platform::Date now = platform::Date::now();
  const double duration = now.timeIntervalSinceDate(first.time());
  auto event = std::make_shared<TouchEvent>(duration, first.x(), first.y(),
                                            *first.uiTouchTimestamp(), false);
  const platform::Date start = now.addingTimeInterval(-duration);
  event->setStartTime(start);
  event->setEndTime(start.addingTimeInterval(duration));
  SRLogger::log(LogCategory::tracking, "Touch tracked", LogLevel::all, false, false);
  store(event, session, window);
}

void GestureLogic::trackGesture(const std::shared_ptr<Session>& session,
                                const platform::UIWindow& window) {
  if (checkpoints_.empty()) return;
  auto event = std::make_shared<GestureEvent>();
  event->setStartTime(checkpoints_.front()->time());
  for (const auto& checkpoint : checkpoints_) {
    event->addCheckpoint(checkpoint);
    checkpoint->setGestureEvent(event);
    // Set on each pass, so the last point's time remains; a single point gives equal start and
    // end.
    event->setEndTime(checkpoint->time());
  }
  SRLogger::log(LogCategory::tracking, "Gesture tracked", LogLevel::all, false, false);
  store(event, session, window);
}

void GestureLogic::store(const std::shared_ptr<Event>& event,
                         const std::shared_ptr<Session>& session,
                         const platform::UIWindow& window) {
  if (!eventTracker_) return;
  const auto& factory = eventTracker_->trackEventOperationFactory();
  const auto& workable = eventTracker_->workable();
  // Without a factory or queue the event is dropped, although the caller has already logged it as
  // tracked.
  if (!factory || !workable) return;
  // The window is described now, on the caller's side, and not when the queued operation runs.
  auto operation = factory->makeOperation(TrackEventOperationType::track(
      event, session, UIViewMetadata::describing(window), std::nullopt));
  if (operation) workable->addRecordingOperation(std::move(operation));
}

// The sizes are compared first so that the loops can index both sides. The tracker is left out, so
// two objects with different trackers can be equal.
bool operator==(const GestureLogic& a, const GestureLogic& b) {
  if (a.checkPointsArray_.size() != b.checkPointsArray_.size() ||
      a.checkpoints_.size() != b.checkpoints_.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.checkPointsArray_.size(); ++i) {
    // Compared as numbers, so a NaN coordinate never matches.
    if (!(a.checkPointsArray_[i].x == b.checkPointsArray_[i].x) ||
        !(a.checkPointsArray_[i].y == b.checkPointsArray_[i].y)) {
      return false;
    }
  }
  for (std::size_t i = 0; i < a.checkpoints_.size(); ++i) {
    // Checkpoints match by identifier, so two with the same position and time but different
    // identifiers count as different.
    if (a.checkpoints_[i]->identifier() != b.checkpoints_[i]->identifier()) return false;
  }
  return true;
}

}  // namespace qvx::replay
