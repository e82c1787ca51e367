#pragma once

namespace qvx::replay {

// Told to stop recording and drop all replay data (the server refused further data, or uploads
// kept failing after the last retry).
class EmergencyStopListener {
 public:
  virtual ~EmergencyStopListener() = default;
  virtual void triggerEmergencyStop() = 0;
};

}  // namespace qvx::replay
