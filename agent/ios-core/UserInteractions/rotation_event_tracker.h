#pragma once

namespace qvx {

// Reports device rotations; starts and stops with touch capture. Does nothing yet: the rotation
// events replace this class.
class RotationEventTracker {
 public:
  virtual ~RotationEventTracker() = default;
  virtual void start() {}
  virtual void stop() {}
};

}  // namespace qvx
