#pragma once

#include <memory>
#include <string>

#include "agent/ios-core/Assembly/service_slot.h"

namespace qvx {

class QVXCommunicationResult;
class QVXCommunicationsManager;

// The communication manager's capture-state and configuration side: reading the server's
// answers and asking it for the capture state. The configuration requests install the real one
// into ServiceSlot<QVXCaptureStateRequests>; while none is installed the manager skips these
// calls (a beacon answer then leaves capture as it is).
class QVXCaptureStateRequests {
 public:
  virtual ~QVXCaptureStateRequests() = default;
  // Reads a beacon's answer (configuration); answers whether capture stays on.
  virtual bool parseResponseData(QVXCommunicationsManager& manager, const std::string& response) = 0;
  // Runs one capture-state request (the GetCaptureState directive).
  virtual void checkBeaconCaptureResponseState(QVXCommunicationsManager& manager) = 0;
  // The capture check; the quick mode only looks at what is stored. `result` may be null.
  virtual bool checkCapturingReturningResult(QVXCommunicationsManager& manager,
                                             std::shared_ptr<QVXCommunicationResult> result,
                                             bool quickCheckMode) = 0;
  virtual void refreshSampleRateWithStartNewSession(QVXCommunicationsManager& manager,
                                                    bool startNewSession, bool flushEvents) = 0;

  static std::shared_ptr<QVXCaptureStateRequests> installed() {
    return ServiceSlot<QVXCaptureStateRequests>::get();
  }
};

}  // namespace qvx
