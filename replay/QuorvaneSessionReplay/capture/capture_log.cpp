/*
 * Decides from the agent's flavour whether capture logging is on, once, and keeps that answer for
 * the process.
 */
#include "replay/QuorvaneSessionReplay/capture/capture_log.h"

#include "replay/QuorvaneSessionReplay/core/Utility/agent_port.h"

namespace qvx::replay {

bool isCaptureLogEnabled() {
  static const bool enabled = captureLogEnabledForFlavor(agentPort()->filteredFlavor());
  return enabled;
}

}  // namespace qvx::replay
