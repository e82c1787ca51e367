#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_data.h"

#include <string>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"

namespace qvx::replay {

bool isForwardOnlyFlavor() {
  const std::string flavor = qvx::Assembly::shared().getPropertyManager()->filteredFlavor();
  return flavor == "rn" || flavor == "fl";
}

}  // namespace qvx::replay
