/*
 * Times one web request that the app reports by hand and turns it into a stored measurement. A
 * factory call checks URL and tag and fills in the domain name and both ids. The start then
 * creates the measurement, and the stop completes it, queues it for the database and passes the
 * end time to the internal action manager. Start and stop each take effect once per object, kept
 * so by used_ and stopped_ under lock_. Tagging permission is asked again at each step, so a
 * timing made while it was allowed can still be refused later.
 */
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/WebRequests/qvx_web_request_timing.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_connection_timing.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "agent/ios-core/WebRequests/manual_web_request_instrumentation.h"
#include "platform/foundation/system/url.h"

namespace qvx {

namespace {

// A filter id that never filters: the domain text keeps every URL.
constexpr int32_t kNeverFiltered = 5;

bool taggingAllowed() { return QVXAgentBehaviour::sharedInstance()->shouldTagWebRequests(); }

bool eventsTaken() { return QVXCore::getCommunicationManager()->canScheduleEvents(); }

// The platform's reading of a number text: the leading integer, clamped to 32 bits.
int32_t intValue(const std::string& text) {
  // Text without a leading number gives 0, and a number too long for 64 bits stops at the 64-bit
  // limit, so the clamps below still catch it. "12ab" gives 12 and "3000000000" gives 2147483647.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int32_t>(value);
}

// Empty parts are kept, so the positions of later parts hold: "a__b" gives "a", "" and "b", and an
// empty text gives one empty part.
std::vector<std::string> splitAtUnderscore(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('_', start);
    // Without a further underscore end is npos; the count is then larger than what is left, and
    // substr stops at the end of the text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// A URL text without query and fragment, for the log.
std::string withoutQuery(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

std::shared_ptr<QVXWebRequestTiming> QVXWebRequestTiming::getQVXWebRequestTiming(
    const std::string& requestTag, const std::optional<std::string>& requestUrl) {
  // Set before the checks, so a call that ends up with no timing still leaves the mark.
  QVXGlobals::sharedInstance()->setManualWebRequestInstrumentationActive(true);
  return getQVXWebRequestTiming(requestTag, requestUrl, true);
}

std::shared_ptr<QVXWebRequestTiming> QVXWebRequestTiming::internalGetQVXWebRequestTiming(
    const std::string& requestTag, const std::optional<std::string>& requestUrl) {
  return getQVXWebRequestTiming(requestTag, requestUrl, false);
}

std::shared_ptr<QVXWebRequestTiming> QVXWebRequestTiming::getQVXWebRequestTiming(
    const std::string& requestTag, const std::optional<std::string>& requestUrl,
    bool shouldForwardToThirdGen) {
  if (!taggingAllowed()) return nullptr;
  auto timing = std::make_shared<QVXWebRequestTiming>();
  timing->shouldForwardToThirdGen_ = shouldForwardToThirdGen;
  if (!requestUrl) return nullptr;
  const auto url = platform::URL::string(*requestUrl);
  if (!url || url->scheme().empty()) {
    QVXLog(All, webRequest,
           "getQVXWebRequestTiming - URI scheme does not exist, dropping the event, "
           "absoluteString: %@",
           withoutQuery(*requestUrl));
    return nullptr;
  }
  timing->domainName_ =
      QVXURLConnectionTiming::buildDomainName(url->absoluteString(), kNeverFiltered, true);
  // If the pipeline takes no events now, instrumentation_ stays null, and start and stop skip the
  // forwarding even if the pipeline has opened by then.
  if (shouldForwardToThirdGen && eventsTaken()) {
    timing->instrumentation_ =
        ManualWebRequestInstrumentation::getRequestTimingObjc(timing->domainName_);
  }
  const std::vector<std::string> parts = splitAtUnderscore(requestTag);
  // Index 8 is the highest one read; further parts are ignored. "a_b_c_d_e_f_12_g_34" gives parent
  // 12 and request 34.
  if (parts.size() < 9) return nullptr;
  timing->parentId_ = intValue(parts[6]);
  timing->requestId_ = intValue(parts[8]);
  return timing;
}

bool QVXWebRequestTiming::used() const {
  std::lock_guard guard(lock_);
  return used_;
}

// Null until a start succeeds. The caller shares the object that the stop later fills in.
std::shared_ptr<QVXMeasurement> QVXWebRequestTiming::measurement() const {
  std::lock_guard guard(lock_);
  return measurement_;
}

int32_t QVXWebRequestTiming::startWebRequestTiming() {
  if (!taggingAllowed()) return 1;
  std::shared_ptr<ManualWebRequestInstrumentation> forward;
  {
    std::lock_guard guard(lock_);
    // Tested and set under one lock, so of two starts at the same time only one creates a
    // measurement.
    if (used_) return -3;
    const platform::Date now = QVXCore::getTimeline()->agentTime();
    QVXLog(All, webRequest, "startWebRequestTiming - parentActionId: %d requestId: %d", parentId_,
           requestId_);
    used_ = true;
    const auto session = QVXGlobals::sharedInstance()->sessionCache()->sessionInfo();
    // Until stop sets the real one, the stop time is the start time: a record without one is
    // refused as having invalid times.
    measurement_ = QVXMeasurement::webRequestEventWithSessionIdentification(
        session, now, now, static_cast<uint32_t>(requestId_),
        QVXThreadInfo::getThreadId().value_or(0), parentId_,
        session ? session->startedTimestamp() : std::nullopt, std::nullopt, nullptr);
    measurement_->setBytesSent(0);
    measurement_->setBytesReceived(0);
    measurement_->setDomainName(domainName_);
    // Only chosen here; the call itself waits until lock_ is released, so the other timer's code
    // never runs under it.
    if (shouldForwardToThirdGen_ && instrumentation_ && eventsTaken()) forward = instrumentation_;
  }
  if (forward) forward->startRequestTiming();
  return 2;
}

int32_t QVXWebRequestTiming::stopWebRequestTiming(const std::optional<std::string>& responseCode) {
  return stopWebRequestTiming(responseCode, 0, 0);
}

int32_t QVXWebRequestTiming::stopWebRequestTiming(const std::optional<std::string>& responseCode,
                                                  int64_t bytesSent, int64_t bytesReceived) {
  if (!taggingAllowed()) return 1;
  std::shared_ptr<QVXMeasurement> record;
  {
    std::lock_guard guard(lock_);
    // Whoever passes this check owns the stop. The rest can work on the copied pointer without the
    // lock, because later stops turn back here.
    if (!used_ || stopped_ || !measurement_) return 1;
    stopped_ = true;
    record = measurement_;
  }
  const platform::Date stop = QVXCore::getTimeline()->agentTime();
  record->setStopTimestamp(stop);
  record->setLifecycleSequence1(static_cast<uint32_t>(QVXSequenceNextLifecycleSequenceNumber()));
  record->setCustomValueString(responseCode);
  record->setBytesSent(bytesSent);
  record->setBytesReceived(bytesReceived);
  QVXLog(All, webRequest, "stopWebRequestTiming - Inserting measurement into DB queue");
  // Read without the lock: both members are set only in the factory, before the timing is handed
  // out.
  if (shouldForwardToThirdGen_ && instrumentation_ && eventsTaken()) {
    instrumentation_->stopRequestTimingObjc(responseCode, bytesSent, bytesReceived);
  }
  // Queued after the setters above, because the queue is given this same object and not a finished
  // copy.
  if (const auto db = QVXGlobals::sharedInstance()->dbManager()) db->enqueueInsertMeasurement(record);
  // Gets the same stop time as the measurement, so both records of the request end together.
  QVXInternalActionManager::setWebRequestEndTime(stop, requestId_, parentId_);
  return 2;
}

}  // namespace qvx
