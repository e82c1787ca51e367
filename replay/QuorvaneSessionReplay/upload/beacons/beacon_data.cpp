/*
 * Compares the agent's filtered flavour exactly, including case, so an empty flavour is not
 * forward-only.
 */
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_data.h"

#include <string>

#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"

namespace qvx::replay {

bool isForwardOnlyFlavor() {
  const std::string flavor = agentPort()->filteredFlavor();
  return flavor == "rn" || flavor == "fl";
}

}  // namespace qvx::replay
