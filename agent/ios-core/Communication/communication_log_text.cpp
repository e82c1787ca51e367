/*
 * Builds the one-line log texts for events, requests and builder errors. The list form joins the
 * texts of its single events, and a missing id or body shows as "-".
 */
#include "agent/ios-core/Communication/communication_log_text.h"

#include "agent/ios-core/Events/event_json.h"

namespace qvx {

std::string logText(const BeaconEvent& event) {
  return "BeaconEvent <id: " + (event.id() ? std::to_string(*event.id()) : std::string("-")) +
         ", dispatchType: " + std::string(dispatchTypeName(event.dispatchType())) +
         ", attributes: " + EventJson::keyList(event.attributes()) + ">";
}

std::string logText(const std::vector<BeaconEvent>& events) {
  // No events give "[]"; two give "[first, second]".
  std::string text = "[";
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i > 0) text += ", ";
    text += logText(events[i]);
  }
  return text + "]";
}

std::string logText(const BeaconRequest& request) {
  // A body that is present but empty reads "0 bytes", which keeps it apart from an absent one.
  const std::string body = request.data ? std::to_string(request.data->size()) + " bytes" : "-";
  return "BeaconRequest <method: " + std::string(rawValue(request.method)) + ", data: " + body +
         ", beaconUrl: " + request.beaconUrl + ", applicationId: " + request.applicationId + ">";
}

std::string_view caseName(EventBuilderError error) {
  switch (error) {
    case EventBuilderError::conversionError:
      return "conversionError";
    case EventBuilderError::beaconSizeValidationError:
      return "beaconSizeValidationError";
    case EventBuilderError::noEventsInEnvelope:
      return "noEventsInEnvelope";
    case EventBuilderError::eventsMissingEnrichment:
      return "eventsMissingEnrichment";
  }
  // Reached only by a value outside the cases. The switch has no default, so a compiler can warn
  // when a new case is not handled.
  return "unknown";
}

}  // namespace qvx
