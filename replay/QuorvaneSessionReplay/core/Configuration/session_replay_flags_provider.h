#pragma once

#include <string>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"

namespace qvx::replay {

// The flags the replay framework takes from the agent's configuration properties. A value without
// fields: every read goes, at the moment of the call, through the agent's registry to its
// properties; nothing is cached.
struct SessionReplayFlagsProvider {
  // The agent's flavour code ("pl", "rn", "fl", ...; "pl" when unset or unknown).
  std::string filteredFlavor() const {
    return qvx::Assembly::shared().retainedPropertyManager()->filteredFlavor();
  }
};

}  // namespace qvx::replay
