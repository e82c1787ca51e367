#pragma once

#include "agent/ios-core/AppState/app_start_reason.h"

namespace qvx {

class AppStateTrackerProtocol {
 public:
  virtual ~AppStateTrackerProtocol() = default;
  // Classifies the stored record of the previous run; writes nothing.
  virtual AppStartReason appStartReason() = 0;
  // Writes the record of the present state, replacing the stored one.
  virtual void trackAppState() = 0;
  // Notes that the process is exiting regularly and writes the record.
  virtual void atExit() = 0;
};

}  // namespace qvx
