#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/runtime/ns_object.h"
#include "platform/uikit/cg_geometry.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/checkpoint.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace platform {
class UIWindow;
}

namespace qvx::replay {

class EventTracker;
class Session;

// Follows one finger from touch-down to touch-up: its positions thinned out to checkpoints at
// least ReplayLimits::kGestureCheckpointDistancePoints apart (the first position always counts and
// alone carries the touch's time stamp). At touch-up the path becomes one tap (fewer than two
// checkpoints) or one gesture, stored without screenshot and described by the touch's window. A
// runtime object, so that the gesture observer's weak-keyed table can hold it; made by
// TrackersFactory::makeGestureLogic().
class GestureLogic : public platform::NSObject {
  QVX_OBJECT(GestureLogic)
 public:
  static std::shared_ptr<GestureLogic> make(std::shared_ptr<EventTracker> eventTracker);

  const std::shared_ptr<EventTracker>& eventTracker() const { return eventTracker_; }
  float minimumDistanceThreshold() const { return ReplayLimits::kGestureCheckpointDistancePoints; }
  // The positions of the accepted checkpoints as they were given, and the checkpoints, oldest
  // first.
  const std::vector<platform::CGPoint>& checkPointsArray() const { return checkPointsArray_; }
  const std::vector<std::shared_ptr<Checkpoint>>& checkpoints() const { return checkpoints_; }

  // A position in window coordinates; dropped when it lies less than 10 points (after truncation
  // to whole points) from the last checkpoint.
  void addCheckpoint(double x, double y, std::optional<double> uiTouchTimestamp);

  // Stores the path as a TouchEvent (nothing without a first checkpoint with a time stamp) or as a
  // GestureEvent (nothing without checkpoints) of `session`.
  void trackTouch(const std::shared_ptr<Session>& session, const platform::UIWindow& window);
  void trackGesture(const std::shared_ptr<Session>& session, const platform::UIWindow& window);

  // Equal paths: the same positions (a NaN coordinate is never equal) and checkpoints with the
  // same identifiers.
  friend bool operator==(const GestureLogic& a, const GestureLogic& b);

 protected:
  GestureLogic() = default;

 private:
  void store(const std::shared_ptr<class Event>& event, const std::shared_ptr<Session>& session,
             const platform::UIWindow& window);

  std::shared_ptr<EventTracker> eventTracker_;
  std::vector<platform::CGPoint> checkPointsArray_;
  std::vector<std::shared_ptr<Checkpoint>> checkpoints_;
};

}  // namespace qvx::replay
