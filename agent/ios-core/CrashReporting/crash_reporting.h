#pragma once

namespace qvx {

// The crash reporter as the app-state tracker asks it.
class CrashReporting {
 public:
  virtual ~CrashReporting() = default;
  // Whether a crash report written by the previous run is waiting to be processed.
  virtual bool hasPendingReport() = 0;
};

}  // namespace qvx
