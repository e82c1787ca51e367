/*
 * Reads the agent's flavour once, in a function-local static whose initialisation C++ makes
 * thread-safe.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/capture_log.h"

#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"

namespace qvx::replay {

bool isCaptureLogEnabled() {
  static const bool enabled = captureLogEnabledForFlavor(agentPort()->filteredFlavor());
  return enabled;
}

}  // namespace qvx::replay
