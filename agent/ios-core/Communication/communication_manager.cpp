#include "agent/ios-core/Communication/communication_manager.h"

#include "agent/ios-core/Assembly/assembly.h"

namespace qvx {

bool CommunicationManager::canScheduleEventsNow() {
  return Assembly::shared().getCommunicationManager()->canScheduleEvents();
}

}  // namespace qvx
