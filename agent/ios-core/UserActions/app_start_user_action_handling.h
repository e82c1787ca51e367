#pragma once

namespace qvx {

// Told when an app start begins (the user-action controller opens an app-start action).
class AppStartUserActionHandling {
 public:
  virtual ~AppStartUserActionHandling() = default;
  // Seconds since 1970.
  virtual void appStartDetected(double at) = 0;
};

}  // namespace qvx
