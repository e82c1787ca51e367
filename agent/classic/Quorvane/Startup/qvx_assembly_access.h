#pragma once

#include <memory>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

// The composition root's services as the classic core's files read them.
namespace qvx {

// The agent's time: the timeline of the composition root.
inline platform::Date agentTime() {
  return Assembly::shared().retainedTimeline()->agentTime();
}

// The composition root's property manager.
inline std::shared_ptr<PropertyManager> agentProperties() {
  return Assembly::shared().getPropertyManager();
}

}  // namespace qvx
