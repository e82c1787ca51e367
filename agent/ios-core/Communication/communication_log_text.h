#pragma once

#include <string>
#include <vector>

#include "agent/ios-core/Communication/BeaconRequest/beacon_request.h"
#include "agent/ios-core/Events/beacon_event.h"
#include "agent/ios-core/Enrichment/event_builder.h"

namespace qvx {

// Log texts of the event pipeline. Attributes may hold private data, so these name the events by
// id and their attributes by key, never by value.
std::string logText(const BeaconEvent& event);
std::string logText(const std::vector<BeaconEvent>& events);
// The request with its body's size instead of its content.
std::string logText(const BeaconRequest& request);
// The error's case name ("conversionError", ...).
std::string_view caseName(EventBuilderError error);

}  // namespace qvx
