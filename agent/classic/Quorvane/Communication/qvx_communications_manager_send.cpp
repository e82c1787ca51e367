// Beacons on the wire: the SendMetrics handling, one beacon's exchange, the error handler with
// its back-off, and the purge of older sessions.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Actions/qvx_message_builder.h"
#include "agent/classic/Quorvane/Communication/qvx_capture_state_requests.h"
#include "agent/classic/Quorvane/Communication/qvx_communications_manager.h"
#include "agent/classic/Quorvane/Communication/qvx_http.h"
#include "agent/classic/Quorvane/Communication/qvx_sqlite_abstraction_layer.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_runtime_properties.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Communication/answer_limits.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/values/format.h"
#include "platform/foundation/values/http_date_formatter.h"
#include "platform/foundation/values/text.h"
#include "platform/runtime/exception.h"

namespace qvx {
namespace {

constexpr const char* kContentType = "text/plain; charset=utf-8";

// The reason phrase of a status code, as the log shows it.
bool isNetworkError(int32_t code) {
  // These codes mark a failure as a network one: processCommErrorResult retries them and, once the
  // retries are used up, sets the flag that capture is off because of network issues. Other
  // negative codes take the session out of sample at once.
  switch (code) {
    case -1020: case -1009: case -1005: case -1004: case -1003: case -1001: return true;
    default: return false;
  }
}

// The text of bytes when they are UTF-8; none otherwise.
std::optional<std::string> utf8Text(const platform::Bytes& bytes) {
  // Bytes that aren't UTF-8 give none, while an empty body gives an empty text.
  // sendDataMessageForSession folds both into the empty text and treats them as the same failure.
  std::string text(bytes.begin(), bytes.end());
  if (!platform::isValidUTF8(text)) return std::nullopt;
  return text;
}

// The beacon text with its percent-encoding removed, for the log.
std::string percentDecoded(const std::string& text) {
  // A percent sign is decoded only when two hex digits follow it, otherwise it is copied as it
  // stands. For example "%41%2" becomes "A%2": 4 * 16 + 1 is 65, the letter A, and the short tail
  // is left alone.
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string trimmed(const std::string& text) {
  // Only spaces and tabs are cut. A text made of nothing else returns early, so the length below
  // is computed only when there is a first and a last kept character.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The integer a text starts with (an optional sign, then digits); none when it starts otherwise.
std::optional<double> leadingInteger(const std::string& text) {
  // Reading stops at the first character that isn't a digit, so "12abc" gives 12 and "-5" gives
  // -5, while a date such as "Sun, ..." gives none and lets the caller try the date forms. The
  // value is built as a double so that a very long run of digits can't overflow an integer; the
  // caller clamps it.
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return std::nullopt;
  double value = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    value = value * 10 + (text[at++] - '0');
  }
  return negative ? -value : value;
}

// The app's extra beacon headers, each appended to a field of the same name.
void addBeaconHeaders(QVXGlobals& globals, platform::NSMutableURLRequest& request) {
  // Header values that aren't strings are skipped.
  if (const auto headers = globals.getBeaconHeaders()) {
    for (const auto& [name, value] : *headers) {
      if (const auto* text = value.stringPtr()) request.addValue(*text, name);
    }
  }
}

}  // namespace

bool QVXCommunicationsManager::isCurrentSession(const QVXSessionIdentificationProtocol& session) const {
  // Without a controller there is nothing to compare with and the session counts as current.
  // sendMetrics then doesn't delete its data, and its beacon isn't treated as coming from a purge.
  if (!agentController_) return true;
  return session.visitorId() == agentController_->getVisitorId() &&
         session.sessionId() == agentController_->getSessionId();
}

void QVXCommunicationsManager::enqueuePriority(
    int32_t code, std::shared_ptr<QVXSessionIdentificationProtocol> session) {
  // Without a controller the directive is dropped.
  if (agentController_) {
    agentController_->enqueueNotificationPriority(
        QVXInternalDirective::initWithDirective(code, std::move(session)));
  }
}

bool QVXCommunicationsManager::newUser() {
  // Stays true until sendDataMessageForSession records the first visit after an accepted beacon,
  // so a failed first beacon doesn't use up the new-user mark.
  return agentBehaviour()->shouldSendNewUser() && !runtimeProperties_->firstVisitSent();
}

bool QVXCommunicationsManager::sendMetrics(uint64_t, int32_t, const std::any& data) {
  // The payload is a list with the session at index 0 and the measurements at index 1. The pointer
  // form of any_cast gives null instead of throwing when the stored type isn't exactly the one
  // asked for, so whoever builds this payload must store a shared_ptr to QVXSessionInfo and a
  // QVXMeasurementList.
  const auto* payload = std::any_cast<std::vector<std::any>>(&data);
  const auto* sessionPtr =
      payload != nullptr && !payload->empty()
          ? std::any_cast<std::shared_ptr<QVXSessionInfo>>(&payload->at(0))
          : nullptr;
  if (sessionPtr == nullptr || !*sessionPtr) {
    QVXLog(Warning, communication, "Unable to send metrics, invalid session data");
    return false;
  }
  const auto* listPtr =
      payload->size() > 1 ? std::any_cast<QVXMeasurementList>(&payload->at(1)) : nullptr;
  if (listPtr == nullptr) {
    QVXLog(Warning, communication, "Unable to send metrics, invalid measurements");
    return false;
  }
  const auto session = *sessionPtr;
  // A copy, because the list is cut down to its processed part further below while the directive's
  // data is const.
  QVXMeasurementList list = *listPtr;
  const auto db = globals_->dbManager();
  auto enqueue = [&db](int32_t category, const std::shared_ptr<QVXSessionInfo>& record) {
    if (db) db->enqueueCategory(category, record);
  };

  // Held until the method returns, through the network exchange as well, so two SendMetrics runs
  // can't interleave their beacons or their changes to the progress switch. A second caller may
  // therefore wait as long as an exchange takes.
  std::lock_guard transmission(commTransmissionLock_);
  if (!session->active()) {
    QVXLog(All, communication, "Deleting measurements for inactive session, visitorId: %llu sessionId: %u",
           static_cast<unsigned long long>(session->visitorId()), session->sessionId());
    // An inactive session's measurements are dropped without being sent. The deletion is queued
    // ahead of the end-of-sending record.
    if (!list.empty() && db) db->enqueueDeleteMeasurements(list);
    enqueue(QVXDBCategorySendingEnded, session);
    return true;
  }
  const auto current = sessions_->sessionInfo();
  // The test is on the current session's configuration, not on that of the session being sent,
  // which may be an older one. The measurements aren't deleted here, so they remain stored.
  if (!current || !current->configApplied()) {
    QVXLog(All, communication, "Config not applied, cannot send session %u, current: %u",
           session->sessionId(), current ? current->sessionId() : 0u);
    enqueue(QVXDBCategorySendingEnded, session);
    return true;
  }
  setCommunicationsInProgressPrivate(true);
  if (list.empty()) {
    // The worker never hands over an empty list; end it like a finished send.
    setCommunicationsInProgressPrivate(false);
    enqueue(QVXDBCategorySendingEnded, session);
    return true;
  }
  QVXLog(All, communication, "sendMetrics for visitorId: %llu sessionId: %u, number of metrics to send: %tu",
         static_cast<unsigned long long>(session->visitorId()), session->sessionId(), list.size());
  // Read once and passed to both the message builder and the send, so the mark in the beacon and
  // the later decision to record the first visit rest on the same answer.
  const bool isNewUser = newUser();
  const auto built = QVXMessageBuilder::constructDataMessageForSession(*session, list, isNewUser);
  QVXLog(All, communication,
         "info Processing: numMeasurements %tu numSent %d, maxRequestLenExceeded %d, "
         "commonSectionChanged %d, basicMsgSegmentIncluded %d, verboseMsgSegmentIncluded%d, "
         "numProcessed %d",
         list.size(), built.numSent, built.maxRequestLenExceeded ? 1 : 0,
         built.commonSectionChanged ? 1 : 0, built.basicMsgSegmentIncluded ? 1 : 0,
         built.verboseMsgSegmentIncluded ? 1 : 0, built.numProcessed);
  bool success = true;
  // When the builder put nothing into the message there is no exchange, and success stays true so
  // that the measurements it did process are still removed below.
  if (built.numSent > 0) {
    const auto result =
        sendDataMessageForSession(session, built.resultMessage.value_or(""), isNewUser);
    success = result->success();
    // Returning here comes before the deletion of measurements, so they stay in the database for
    // the GetMetrics retry that the error handler may have filed.
    if (result->commError()) {
      if (agentController_) {
        agentController_->enqueueNotificationPriority(QVXInternalDirective::initWithDirective(
            QVXDirectiveBroadcastCommErrors, session, result, 100));
      }
      enqueue(QVXDBCategorySendingEnded, session);
      return false;
    }
  }
  QVXMeasurementList rest;
  if (success) {
    // Only the processed front part is deleted; the tail goes into a new directive. With 50
    // measurements and numProcessed 30, the list keeps the first 30 for deletion and rest takes
    // the other 20. The lower bound of 0 stops a negative count from turning into a huge unsigned
    // size.
    const auto processed = static_cast<std::size_t>(std::max(built.numProcessed, 0));
    if (processed < list.size()) {
      rest.assign(list.begin() + static_cast<std::ptrdiff_t>(processed), list.end());
      list.resize(processed);
    }
    if (db) db->enqueueDeleteMeasurements(list);
  }
  if (!rest.empty()) {
    // The list has already been cut to its processed part, so adding the size of rest gives back
    // the original count before numSent is taken off.
    QVXLog(All, communication,
           "Additional measurements, %ld, exist for visitorId: %llu sessionId: %u - sending Send "
           "Metrics notification",
           static_cast<long>(list.size() + rest.size()) - built.numSent,
           static_cast<unsigned long long>(session->visitorId()), session->sessionId());
    globals_->setActiveMetricCount(static_cast<int32_t>(rest.size()));
    // The payload has the same two entries that this method unpacks at its start. The progress
    // switch stays on and no end-of-sending record is queued, because sending for this session
    // goes on with the next directive.
    if (auto controller = globals_->agentController()) {
      controller->enqueueNotificationNormal(QVXInternalDirective::initWithDirective(
          QVXDirectiveSendMetrics, session, std::vector<std::any>{session, std::move(rest)}));
    }
    return true;
  }
  QVXLog(All, communication, "All measurements sent, setCommunicationsInProgress to NO");
  globals_->setActiveMetricCount(0);
  setCommunicationsInProgressPrivate(false);
  // An older session has no further use once it is sent, so its stored data is deleted as a whole.
  // The current session's record is kept, since it is still collecting.
  if (!isCurrentSession(*session)) {
    QVXLog(All, communication, "Deleting session for visitorId: %llu sessionId: %u",
           static_cast<unsigned long long>(session->visitorId()), session->sessionId());
    enqueue(QVXDBCategoryDeleteSessionData, session);
  }
  enqueue(QVXDBCategorySendingEnded, session);
  return true;
}

std::shared_ptr<QVXCommunicationResult> QVXCommunicationsManager::sendDataMessageForSession(
    const std::shared_ptr<QVXSessionInfo>& session, const std::string& message, bool isNewUser) {
  auto result = std::make_shared<QVXCommunicationResult>();
  const auto urlText = globals_->qvxBeaconURL(session.get()).value_or("");
  const auto url = platform::URL::string(urlText);
  if (urlText.empty() || !url) {
    QVXLog(Severe, communication, "preUrl couldn't be build");
    return result;
  }
  QVXLog(All, communication, "Final request: %@", urlText);
  QVXLog(All, communication, "POST request: %@", bodyLogText(percentDecoded(message)));
  // An empty message never reaches the network; it is logged and reported to self-monitoring
  // instead.
  if (message.empty()) {
    const std::string text = platform::format(
        "Attempting to send POST request with %@ bodyData. Aborting request and retrying later",
        std::string("empty"));
    QVXLog(Warning, communication, "%@", text);
    if (auto monitor = globals_->selfMonitoringManager()) {
      monitor->monitoringEventWithName("SelfMonitoringEmptyPostData", text);
    }
    return result;
  }
  auto request = prepareSendDataURLRequest(*url, platform::Bytes(message.begin(), message.end()));
  // A session other than the controller's current one is being sent as part of a purge. It gets
  // the short timeout, as does a beacon sent during a flush, so that neither holds up the
  // transmission lock for the full normal timeout.
  const bool fromPurge = !isCurrentSession(*session);
  const bool flushing = flushRequestInProcess_.load();
  if (fromPurge || flushing) {
    request.setTimeoutInterval(ClassicRoadLimits::shortRequestTimeoutSeconds);
    QVXLog(All, communication,
           "request timeout set to: %d seconds (initated from purge: %d, flushInProgress: %d)",
           static_cast<int>(ClassicRoadLimits::shortRequestTimeoutSeconds), fromPurge ? 1 : 0,
           flushing ? 1 : 0);
  } else {
    const double timeout = agentController_ ? agentController_->rumCommTimeout() : 60.0;
    request.setTimeoutInterval(timeout);
    QVXLog(All, communication, "request timeout set to: %.1f seconds", timeout);
  }
  // Clears the answer of an earlier exchange, so the reads after this exchange can't pick up old
  // data or headers.
  fillReceivedData(std::nullopt);
  if (!urlSession()) platform::NSException::raise("MissingURLSession", "");

  // The callback captures this frame by reference. That works because exchange blocks until the
  // callback has finished or has been barred from running.
  exchange(request, [&](const std::optional<platform::Bytes>& data,
                        const platform::NSHTTPURLResponseRef& response,
                        const std::optional<platform::NSError>& error) {
    flushRequestInProcess_.store(false);
    result->setError(error);
    result->setResponse(response);
    // The HTTP status is looked at only when there was no transport error, and any status but 200
    // counts as a failure, 204 included.
    if (!error && response && response->statusCode() != 200) {
      QVXLog(Warning, communication, "Bad response received on sendDataMessageForSession: %i %@ ",
             response->statusCode(), QVXHttp::localizedStringForStatusCode(response->statusCode()));
      result->setStatusCode(response->statusCode());
      result->setCommError(true);
    }
    if (error && error->code() != 0) {
      QVXLog(Warning, communication, "Error: %ld received on sendDataMessageForSession: %@ - %@",
             static_cast<long>(error->code()), error->localizedDescription(),
             error->failingURLString());
      // The transport error's code goes into the same field as an HTTP status.
      // processCommErrorResult tells them apart by sign: negative for the network layer, positive
      // for the server.
      result->setStatusCode(static_cast<int32_t>(error->code()));
      result->setCommError(true);
    }
    if (result->commError()) {
      // Must come after the response and status code are set, because the handler reads both from
      // the result. The retry is filed as GetMetrics for this session, so the measurements are
      // fetched again rather than the same message being resent.
      processCommErrorResult(result, session, QVXDirectiveGetMetrics, session);
      QVXLog(Warning, communication, "Error sending data to Quorvane - comm in progress switch: %i",
             getCommunicationsInProgressPrivate() ? 1 : 0);
      // A failed purge beacon ends the purge's hold on the progress switch. For the current
      // session the switch is left as it is.
      if (fromPurge) setCommunicationsInProgressPrivate(false);
      result->setSuccess(false);
    } else {
      storeReceived(data.value_or(platform::Bytes{}), response);
    }
  });
  if (result->commError()) return result;

  if (const auto headers = commReceivedHeaders()) globals_->parseBeaconHeaders(headers);
  if (const auto received = commReceivedData()) {
    // An answer with status 200 but an empty or unreadable body is turned into a failure, which
    // makes sendMetrics return before it deletes the measurements.
    const auto text = utf8Text(*received).value_or("");
    if (text.empty()) {
      QVXLog(All, communication, "Data message response is empty");
      result->setSuccess(false);
      result->setCommError(true);
      return result;
    }
    QVXLog(All, communication, "length: %i - response: %@", static_cast<int>(text.size()),
           bodyLogText(text));
    // A usable answer ends the run of failures, so the next error starts again at the shortest
    // retry delay and with all its attempts.
    commRetryFailures_.store(0);
    commTotalFailures_.store(0);
    result->setSuccess(true);
    result->setCommError(false);
    // The answer can change what the agent does next: the outcome of parsing it switches capturing
    // on or off.
    if (auto requests = QVXCaptureStateRequests::installed()) {
      const bool capturing = requests->parseResponseData(*this, text);
      if (agentController_) agentController_->setCapturing(capturing);
    }
    fillReceivedData(std::nullopt);
  }
  // Only an accepted beacon of the current session records the first visit. A purge beacon carries
  // an older session and must not use up the mark.
  if (!fromPurge && result->success() && isNewUser && agentBehaviour()->shouldSendNewUser()) {
    runtimeProperties_->setFirstVisitSent(true);
  }
  return result;
}

// ---- Error handling -----------------------------------------------------------------------------

int64_t QVXCommunicationsManager::calculateRetryDelay(int64_t commRetryFailures) {
  // The delay doubles with each failure up to the maximum: 0 failures give the first delay, 1
  // gives twice and 3 give eight times that value, unless the cap is lower. Negative counts and
  // counts at or above the limit are handled before the shift, since shifting by a negative or too
  // large amount is undefined.
  const int64_t delay =
      commRetryFailures < 0 ? ClassicRoadLimits::firstRetryDelaySeconds
      : commRetryFailures >= ClassicRoadLimits::retryFailuresForMaxDelayCount
          ? ClassicRoadLimits::maxRetryDelaySeconds
          : std::min<int64_t>(ClassicRoadLimits::firstRetryDelaySeconds << commRetryFailures,
                              ClassicRoadLimits::maxRetryDelaySeconds);
  QVXLog(All, communication, "calculateRetryDelay, commRetryFailures: %ld - retryDelay %ld",
         static_cast<long>(commRetryFailures), static_cast<long>(delay));
  return delay;
}

int32_t QVXCommunicationsManager::retryAfterValueFromResponse(
    const platform::NSHTTPURLResponseRef& response) {
  // Returns 0 for anything but a 429 with a usable wait, and the caller takes 0 to mean that no
  // wait was asked for.
  if (!response || response->statusCode() != 429) return 0;
  const auto field = response->valueForHTTPHeaderField("retry-after");
  if (!field) {
    QVXLog(All, communication, "could not find retry-after in 429 response");
    return 0;
  }
  double seconds = 0;
  const std::string text = trimmed(*field);
  // The field may hold seconds or an HTTP date. "120" gives 120. A date is tried in the RFC 1123
  // form first, then in the RFC 850 form, and is turned into the time left from agentTime, rounded
  // up so that 90.2 seconds become 91 and capture doesn't resume early.
  if (const auto number = leadingInteger(text)) {
    seconds = *number;
  } else {
    std::optional<platform::Date> date =
        platform::HTTPDateFormatter(platform::HTTPDateFormatter::Form::rfc1123).dateFromString(text);
    if (!date) {
      date = platform::HTTPDateFormatter(platform::HTTPDateFormatter::Form::rfc850).dateFromString(text);
    }
    if (date) seconds = std::ceil(date->timeIntervalSinceDate(agentTime()));
  }
  // Clamped before the cast, because converting a double outside the range of int32_t is
  // undefined. A date in the past or a negative number becomes 0.
  const auto value = static_cast<int32_t>(
      std::clamp(seconds, 0.0, static_cast<double>(std::numeric_limits<int32_t>::max())));
  QVXLog(All, communication, "429 response received, will set retry after to: %d", value);
  return value;
}

void QVXCommunicationsManager::processCommErrorResult(
    const std::shared_ptr<QVXCommunicationResult>& result,
    std::shared_ptr<QVXSessionIdentificationProtocol> session, int32_t timedDirective,
    std::any associatedObject) {
  const int32_t retryAfter = retryAfterValueFromResponse(result ? result->response() : nullptr);
  // Stored even when it is 0, which clears a wait left by an earlier 429. It goes to the current
  // session, which need not be the one whose beacon failed.
  if (const auto current = sessions_->sessionInfo()) current->setRetryAfterInterval(retryAfter);
  // A wait set by the server replaces the agent's own back-off: the failure counters aren't
  // touched and no retry is filed. A 429 without a usable wait goes on and ends in the last branch
  // below, which suspends the session.
  if (retryAfter != 0) {
    QVXLog(All, communication, "Retry-After received, catupture will stop until %@",
           agentTime().addingTimeInterval(retryAfter));
    if (agentController_) agentController_->setCapturing(false);
    return;
  }
  const int32_t total = ++commTotalFailures_;
  int64_t delay = agentController_ ? static_cast<int64_t>(agentController_->rumCommRetryDelay()) : 60;
  int64_t limit = agentController_ ? agentController_->rumCommMaxRetries() : 3;
  // The growing delay and the reconnect limit apply only to beacon retries after the initial
  // connection and while the manager isn't stopping. Other cases keep the fixed delay and limit.
  // The counter is read before this failure is added, so the first failure gets the first delay.
  if (timedDirective == QVXDirectiveGetMetrics && status_.load() != kStopping &&
      !initialConnection_.load()) {
    delay = calculateRetryDelay(commRetryFailures_.load());
    limit = agentController_ ? agentController_->rumCommMaxReconnects() : 7;
  }
  const int32_t code = result ? result->statusCode() : 0;
  // Keeps the exhausted directive from being sent again. With a limit of 3, failures 1 to 3 file a
  // retry, the fourth raises the counter to 4 and reports exhaustion, and a fifth stops here.
  if (commRetryFailures_.load() > limit) {
    QVXLog(All, communication,
           "Comm error (%i), errorCode: %i - retries are really exhausted!: %i, maxRetries: %ld",
           total, code, commRetryFailures_.load(), static_cast<long>(limit));
    return;
  }
  // The counter already includes this failure, so with a limit of 3 the first failure logs 2
  // attempts left. The associated object is moved out, so this may run only once per call; each
  // branch below runs it at most once.
  auto fileRetry = [&] {
    QVXLog(All, communication,
           "Comm error (%i), errorCode: %i - will attempt retry in %ld seconds - %ld consecutive "
           "attempts left",
           total, code, static_cast<long>(delay), static_cast<long>(limit - commRetryFailures_.load()));
    enqueueTimedNotification(QVXInternalDirective::initWithTimedDirective(
        timedDirective, session, agentTime().addingTimeInterval(static_cast<double>(delay)),
        std::move(associatedObject)));
  };
  auto exhausted = [&] {
    QVXLog(All, communication,
           "Comm error (%i), errorCode: %i - retries are exhausted: %i, maxRetries: %ld", total,
           code, commRetryFailures_.load(), static_cast<long>(limit));
    enqueuePriority(QVXDirectiveCommRetriesExhausted, session);
  };
  if (code < 0) {
    const int32_t failures = ++commRetryFailures_;
    if (isNetworkError(code)) {
      if (failures > limit) {
        // Set before the directive is queued, because handleCommRetriesExhausted reads this flag
        // to decide whether capturing may go on offline.
        globals_->setCaptureOffDueToNetworkIssues(true);
        exhausted();
      } else {
        fileRetry();
      }
    } else if (code == -1002) {
      QVXLog(All, communication,
             "Comm error (%i), errorCode: %i (unsupported URL) - CollectWhenNotConnect set to NO - "
             "taking session out of sample",
             total, code);
      enqueuePriority(QVXDirectiveCommSuspendSession, session);
    } else {
      QVXLog(All, communication, "Comm error (%i), unexpected errorCode: %i - taking session out of sample",
             total, code);
      enqueuePriority(QVXDirectiveCommSuspendSession, session);
    }
  } else if (code == 404) {
    // A 404 is retried like a network error but doesn't set the network flag, since a server did
    // answer.
    if (++commRetryFailures_ > limit) {
      exhausted();
    } else {
      fileRetry();
    }
  } else if (code >= 500 && code <= 599) {
    // Server errors aren't retried: the first one suspends the session.
    QVXLog(All, communication, "Comm error(%i), unexpected errorCode: %i - taking session out of sample",
           total, code);
    enqueuePriority(QVXDirectiveCommSuspendSession, session);
  } else if (code == 990) {
    QVXLog(All, communication,
           "Comm error(%i), empty response errorCode: %i - suspending communications for this "
           "session",
           total, code);
    enqueuePriority(QVXDirectiveCommSuspendSession, session);
  } else {
    QVXLog(All, communication,
           "Comm error(%i), unexpected errorCode: %i - suspending communications for this session",
           total, code);
    enqueuePriority(QVXDirectiveCommSuspendSession, session);
  }
}

void QVXCommunicationsManager::handleCommRetriesExhausted() {
  const auto properties = QVXCore::getPropertyManager();
  // Both conditions are needed to go on capturing offline: recovery is enabled and the retries ran
  // out because of the network. Otherwise communications for the session are suspended.
  if (properties && properties->enableOfflineRecovery() && globals_->captureOffDueToNetworkIssues()) {
    QVXLog(All, communication, "Ignore RumDirective_CommRetriesExhausted - continuing capturing in offline");
    return;
  }
  if (agentController_) agentController_->suspendCommunicationsForSession();
}

int QVXCommunicationsManager::purgeSessionDataExcludingVisitorId(uint64_t visitorId,
                                                                 uint64_t sessionId,
                                                                 int32_t sequence,
                                                                 bool isSessionInSample) {
  QVXLog(All, communication,
         "purgeSessionData invoked: excludeVisitorId:%llu excludeSessionId:%tu "
         "excludeSessionSequence:%d isSessionInSample:%i",
         static_cast<unsigned long long>(visitorId), static_cast<std::size_t>(sessionId), sequence,
         isSessionInSample ? 1 : 0);
  const auto layer = globals_->sqlAbstractionLayer();
  // Without a database layer, or when it gives no sessions, the loop has nothing to do, but the
  // stop directive below is still considered.
  const auto sessions = layer ? layer->getAllSessions().value_or(QVXSessionList{}) : QVXSessionList{};
  const auto excludedId = static_cast<uint32_t>(sessionId);
  for (const auto& session : sessions) {
    // All three values must match for a session to be left out, so the same session under another
    // sequence number is still sent.
    if (session->visitorId() == visitorId && session->sessionId() == excludedId &&
        session->sessionSequence() == sequence) {
      continue;
    }
    if (agentController_) {
      // Nothing is deleted here. Each older session is queued for GetMetrics, and sendMetrics
      // removes its data once its measurements are sent.
      agentController_->enqueueNotificationNormal(
          QVXInternalDirective::initWithDirective(QVXDirectiveGetMetrics, session, session));
    }
  }
  // Queued after the older sessions' directives. It carries an empty identification because it
  // concerns the communication thread, not one session.
  if (!isSessionInSample) {
    if (agentController_) {
      agentController_->enqueueNotificationNormal(QVXInternalDirective::initWithDirective(
          QVXDirectiveStopCommThread,
          std::make_shared<QVXSessionIdentification>(QVXSessionIdentification::empty())));
    } else {
      QVXLog(Severe, communication, "### AgentController should not be nil");
    }
  }
  return 0;
}

// ---- Requests and the exchange ------------------------------------------------------------------

platform::NSMutableURLRequest QVXCommunicationsManager::prepareSendDataURLRequest(
    const platform::URL& url, const platform::Bytes& payload) {
  platform::NSMutableURLRequest request(url);
  addBeaconHeaders(*globals_, request);
  // The method is given as POST only when there is a payload; an empty one leaves the choice to
  // prepareRequest.
  return QVXHttp::prepareRequest(request,
                                 payload.empty() ? std::nullopt : std::optional<std::string>("POST"),
                                 payload, std::string(kContentType), globals_.get());
}

platform::NSMutableURLRequest QVXCommunicationsManager::prepareCheckRequestURLRequest(
    const platform::URL& url) {
  platform::NSMutableURLRequest request(url);
  QVXHttp::prepareRequest(request, std::nullopt, std::nullopt, std::nullopt, globals_.get());
  // Set after prepareRequest, so this timeout is the one that remains on the request.
  request.setTimeoutInterval(agentController_ ? agentController_->rumCommTimeout() : 60.0);
  addBeaconHeaders(*globals_, request);
  return request;
}

bool QVXCommunicationsManager::exchange(const platform::NSURLRequest& request,
                                        const ExchangeCompletion& completion) {
  // Turns the asynchronous task into a blocking call: true means the completion ran, false that
  // the wait ran out. The state is shared because the task's handler can outlive this call, and
  // `abandoned` is read and written only under its lock.
  struct Exchange {
    std::mutex lock;
    bool abandoned = false;
    platform::DispatchSemaphore done{0};
  };
  auto state = std::make_shared<Exchange>();
  fillReceivedData(std::nullopt);
  const auto session = urlSession();
  if (!session) platform::NSException::raise("MissingURLSession", "");
  // The completion is only called while the caller still waits: `completion` refers to the
  // caller's frame.
  auto task = session->dataTaskWithRequest(
      request, [state, &completion](std::optional<platform::Bytes> data,
                                    platform::NSHTTPURLResponseRef response,
                                    std::optional<platform::NSError> error) {
        std::lock_guard guard(state->lock);
        if (state->abandoned) return;
        // An exception from the completion is caught so that the signal below is still given;
        // otherwise the caller would sit out the whole wait.
        try {
          completion(data, response, error);
        } catch (...) {
          QVXLog(Warning, communication, "request completion failed");
        }
        state->abandoned = true;  // done: nothing after this reaches the caller
        state->done.signal();
      });
  // Set before the task starts, so the limit is in force from the first bytes of the answer.
  task->setResponseBodyLimit(kMaximumAnswerBytes);
  task->resume();
  if (state->done.wait(platform::DispatchTime::now() +
                       ClassicRoadLimits::beaconExchangeWaitSeconds) ==
      platform::DispatchTimeoutResult::success) {
    return true;
  }
  {
    // A completion that is already running holds this lock, so the caller waits for it here and
    // then finds the flag set. Once the flag is set on this side, a late handler returns without
    // touching the caller's frame.
    std::lock_guard guard(state->lock);
    if (state->abandoned) {  // the completion ran just as the wait ran out
      return true;
    }
    state->abandoned = true;
  }
  // Called after the lock is released, so a handler that runs because of the cancel can take the
  // lock and leave at its check. The flush flag is cleared here because the completion, which
  // would otherwise do it, won't run.
  task->cancel();
  flushRequestInProcess_.store(false);
  return false;
}

void QVXCommunicationsManager::storeReceived(const std::optional<platform::Bytes>& data,
                                             const platform::NSHTTPURLResponseRef& response) {
  // Body and headers are written under one lock, so a reader never sees one half-written.
  std::lock_guard guard(receivedLock_);
  receivedData_ = data;
  receivedHeaders_ = response ? std::optional(response->allHeaderFields()) : std::nullopt;
}

std::optional<platform::Bytes> QVXCommunicationsManager::commReceivedData() const {
  std::lock_guard guard(receivedLock_);
  return receivedData_;
}

void QVXCommunicationsManager::fillReceivedData(std::optional<platform::Bytes> data) {
  std::lock_guard guard(receivedLock_);
  receivedData_ = std::move(data);
  // Clearing the body drops its headers too, so headers can't outlive the answer they came with.
  // Storing a new body this way leaves the headers alone.
  if (!receivedData_) receivedHeaders_.reset();
}

std::optional<platform::ValueDict> QVXCommunicationsManager::commReceivedHeaders() const {
  std::lock_guard guard(receivedLock_);
  return receivedHeaders_;
}

}  // namespace qvx
