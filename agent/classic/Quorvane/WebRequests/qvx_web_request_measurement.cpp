/*
 * Turns a finished web request event into a measurement record. The first overload parses the tag
 * header, checks the ids in it and hands them to the second, which builds the record from the
 * event and the preserved session. Rejected input is logged, sent to self monitoring and answered
 * with nullptr, so callers must check the result. The session passed in decides which session the
 * record belongs to; the ids from the header are only compared with it.
 */
#include <limits>

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_request_tag.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_timing.h"
#include "agent/ios-core/WebRequests/web_request_event.h"
#include "platform/foundation/values/format.h"

// The web request measurements of the core module's third-generation events: they carry the
// request tag, whose URL filter and domain belong to the request tagging.

namespace qvx {

using platform::Date;

namespace {

void reportWebRequestSelfMonitoring(const std::string& name, const std::string& payload) {
  if (auto manager = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
    manager->monitoringEventWithName(name, payload);
  }
}

}  // namespace

std::shared_ptr<QVXMeasurement> QVXMeasurement::webRequestEventWith3rdGenEvent(
    const WebRequestEvent& event, const std::string& header,
    const std::shared_ptr<QVXSessionInfo>& sessionInfo, std::optional<uint32_t>* requestId,
    std::optional<int64_t>* parentTagId) {
  const auto tag = QVXRequestTag::parse(header);
  if (!tag) {
    const std::string text = platform::format(
        "Invalid header format %@ for 3rd gen web request event %@, manual web request "
        "instrumentation is active: %@",
        header, event,
        QVXGlobals::sharedInstance()->manualWebRequestInstrumentationActive() ? "YES" : "NO");
    QVXLog(Severe, webRequest, "%@", text);
    reportWebRequestSelfMonitoring("SelfMonitoringWebRequestEventInvalidHeader", text);
    return nullptr;
  }
  // Read as signed, a session id must be positive: 0 is refused, and so is 2147483648, which turns
  // negative. A parent tag id of 0 is allowed. The upper limit on the thread id makes the
  // narrowing cast in the call below lossless.
  if (tag->visitorId == 0 || static_cast<int32_t>(tag->sessionId) <= 0 || tag->parentTagId < 0 ||
      tag->requestId == 0 || tag->threadId <= 0 ||
      tag->threadId > std::numeric_limits<int32_t>::max()) {
    const std::string text = platform::format(
        "Invalid header values %@ for 3rd gen web request event %@", header, event);
    QVXLog(Severe, webRequest, "%@", text);
    reportWebRequestSelfMonitoring("SelfMonitoringWebRequestEventInvalidHeader", text);
    return nullptr;
  }
  // Both outputs are optional and are written only once the header has passed the checks. They
  // stay filled even if the call below returns nullptr for want of a session.
  if (requestId) *requestId = tag->requestId;
  if (parentTagId) *parentTagId = tag->parentTagId;
  return webRequestEventWith3rdGenEvent(event, tag->visitorId, tag->sessionId, sessionInfo,
                                        tag->requestId, tag->parentTagId,
                                        static_cast<int32_t>(tag->threadId));
}

std::shared_ptr<QVXMeasurement> QVXMeasurement::webRequestEventWith3rdGenEvent(
    const WebRequestEvent& event, uint64_t visitorId, uint32_t sessionId,
    const std::shared_ptr<QVXSessionInfo>& sessionInfo, uint32_t requestId, int64_t parentTagId,
    int32_t threadId) {
  if (!sessionInfo) {
    const std::string text =
        platform::format("No preserved session for 3rd gen web request event %@", event.urlFull);
    QVXLog(Severe, webRequest, "%@", text);
    reportWebRequestSelfMonitoring("SelfMonitoringWebRequestNoPreservedSession", text);
    return nullptr;
  }
  // A mismatch does not stop the measurement. The event may have been tagged under other ids than
  // those of the session at hand, and the record is still made with that session.
  if (sessionInfo->visitorId() != visitorId) {
    QVXLog(Warning, webRequest,
           "Visitor ID mismatch for 3rd gen web request: header=%llu cached=%llu, using cached "
           "session",
           static_cast<unsigned long long>(visitorId),
           static_cast<unsigned long long>(sessionInfo->visitorId()));
  }
  if (sessionInfo->sessionId() != sessionId) {
    QVXLog(Warning, webRequest,
           "Session ID mismatch for 3rd gen web request: header=%d cached=%u, using cached session",
           static_cast<int32_t>(sessionId), sessionInfo->sessionId());
  }
  // Here the error wins over the status code, the reverse of the order used for URL session tasks:
  // an event with status 200 and an error shows the error's description.
  const std::string status =
      event.error ? event.error->localizedDescription : std::to_string(event.responseStatusCode);
  auto record = webRequestEventWithSessionIdentification(
      sessionInfo, Date(event.startTime), Date(event.endTime), requestId, threadId,
      static_cast<int32_t>(parentTagId), sessionInfo->startedTimestamp(), status, nullptr);
  // Sizes the event does not know are recorded as 0.
  record->setBytesSent(event.requestSize.value_or(0));
  record->setBytesReceived(event.transferSize.value_or(0));
  record->setDomainName(QVXURLConnectionTiming::buildDomainName(
      event.urlFull, QVXAutoTagging::findUrlFilter(event.urlFull), true));
  return record;
}

}  // namespace qvx
