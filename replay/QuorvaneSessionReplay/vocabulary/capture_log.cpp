#include "replay/QuorvaneSessionReplay/vocabulary/capture_log.h"

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"

namespace qvx::replay {

bool isCaptureLogEnabled() {
  static const bool enabled =
      captureLogEnabledForFlavor(qvx::Assembly::shared().getPropertyManager()->filteredFlavor());
  return enabled;
}

}  // namespace qvx::replay
