// The public objects that the app makes without naming their services: they take them from the
// registry here, at the entry, so the classes below it get every service when they are made.
// The classic core's question whether the registry's manager takes events is answered here too.

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Contracts/line_number_mapping_cache.h"
#include "agent/ios-core/Contracts/beacon_event_legacy_api.h"
#include "agent/ios-core/Enrichment/event_data.h"
#include "agent/ios-core/WebRequests/http_request_event_data.h"
#include "agent/ios-core/WebRequests/manual_request_timer.h"

namespace qvx {

bool CommunicationManager::canScheduleEventsNow() {
  return Assembly::shared().getCommunicationManager()->canScheduleEvents();
}

CustomEventData::CustomEventData() : CustomEventData(Assembly::shared().getLogger()) {}

ExceptionEventData::ExceptionEventData(std::optional<platform::NSException> exception)
    : ExceptionEventData(std::move(exception), Assembly::shared().getLogger(),
                         Assembly::shared().getLineNumberMappingCache()) {}

SessionPropertyEventData::SessionPropertyEventData()
    : SessionPropertyEventData(Assembly::shared().getLogger()) {}

HttpRequestEventData::HttpRequestEventData(std::optional<std::string> url,
                                           std::optional<std::string> httpMethod)
    : HttpRequestEventData(std::move(url), std::move(httpMethod), Assembly::shared().getLogger()) {}

std::shared_ptr<ManualWebRequestInstrumentation> ManualRequestTimer::getRequestTimingObjc(
    const std::optional<std::string>& url) {
  auto& assembly = Assembly::shared();
  auto logger = assembly.getLogger();
  return make(
      url, assembly.beaconEventLegacyAPI(),
      [] { return Assembly::shared().retainedTimeline()->agentTime().timeIntervalSince1970(); },
      std::move(logger));
}

}  // namespace qvx
