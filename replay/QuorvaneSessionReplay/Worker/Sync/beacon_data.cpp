/*
 * True just for the exact flavor texts "rn" and "fl" from the agent port.
 */
#include "replay/QuorvaneSessionReplay/Worker/Sync/beacon_data.h"

#include <string>

#include "replay/QuorvaneSessionReplay/core/Utility/agent_port.h"

namespace qvx::replay {

bool isForwardOnlyFlavor() {
  const std::string flavor = agentPort()->filteredFlavor();
  return flavor == "rn" || flavor == "fl";
}

}  // namespace qvx::replay
