/*
 * Asks the server whether to capture and with which settings, then puts the answer into force. A
 * refresh becomes either a directive for the communication thread or a check on a new thread, and
 * the check goes through the event pipeline while that is active, otherwise through a blocking
 * GET. An accepted answer from either route ends in applyBeaconConfig, which merges it with the
 * current configuration, persists changes and updates the session, the send interval and the
 * replay side. The new-session and flush wishes wait in atomic members, because the answer that
 * uses them is handled later and possibly on another thread.
 */
#include "agent/classic/Quorvane/Communication/qvx_configuration_requests.h"

#include <algorithm>

#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Communication/qvx_communication_result.h"
#include "agent/classic/Quorvane/Communication/qvx_communications_manager.h"
#include "agent/classic/Quorvane/Communication/qvx_http.h"
#include "agent/classic/Quorvane/Communication/qvx_internal_directive.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_configuration_listener.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_send_interval_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_params_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Communication/answer_limits.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/threads/thread.h"
#include "platform/foundation/url/url_session.h"
#include "platform/foundation/values/format.h"
#include "platform/foundation/values/json_serialization.h"

namespace qvx {

using platform::Value;
using platform::ValueDict;

namespace {

// Equal to QVXDBCategoryUpdateSession; enqueueCategory picks the database job by this number, so
// the two must stay the same.
constexpr int32_t kDatabaseUpdateSession = 5;
constexpr int32_t kBroadcastPriority = 100;
constexpr int64_t kTimedOutCode = -1001;  // NSURLErrorTimedOut

// Null when there is no session cache, so code that dereferences the session has to test it first.
std::shared_ptr<QVXSessionInfo> currentSession() {
  const auto& cache = QVXGlobals::sharedInstance()->sessionCache();
  return cache ? cache->sessionInfo() : nullptr;
}

const std::shared_ptr<platform::DispatchQueue>& highPriorityQueue() {
  return platform::DispatchQueue::global(platform::DispatchQoS::userInitiated);
}

// Copies field by field into the caller's object, because the caller keeps its own pointer and
// reads the outcome from there. A null target is allowed and ignored.
void copyResult(const QVXCommunicationResult& from, QVXCommunicationResult* to) {
  if (to == nullptr) return;
  to->setSuccess(from.success());
  to->setCommError(from.commError());
  to->setStatusCode(from.statusCode());
  to->setError(from.error());
  to->setResponse(from.response());
}

std::string text(const platform::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Turns the reference into an owning pointer, so that threads, directives and callbacks can keep
// the manager alive after the call returns. Null if the manager's self() is not of this type.
std::shared_ptr<QVXCommunicationsManager> retained(QVXCommunicationsManager& manager) {
  return std::dynamic_pointer_cast<QVXCommunicationsManager>(manager.self());
}

}  // namespace

std::shared_ptr<QVXConfigurationRequests> QVXConfigurationRequests::install() {
  // Has to be owned by a shared_ptr, since several methods call shared_from_this().
  auto requests = std::make_shared<QVXConfigurationRequests>();
  ServiceSlot<QVXCaptureStateRequests>::set(requests);
  return requests;
}

// ---- asking ----

void QVXConfigurationRequests::refreshSampleRate(QVXCommunicationsManager& manager) {
  auto keep = retained(manager);
  if (manager.status() != QVXCommunicationsManager::kRunning) {
    auto self = shared_from_this();
    // The lambda owns both objects, so they outlive this call. The check can block on the network
    // or in the pipeline wait, which the caller is spared here.
    auto thread = platform::Thread::make([self, keep] {
      if (keep) self->checkBeaconCaptureResponseState(*keep);
    });
    thread->start();
    return;
  }
  auto identification = std::make_shared<QVXSessionIdentification>(QVXSessionIdentification());
  // The directive carries the fixed id 4294967295, the top of the uint32 range, and not the id of
  // the current session.
  identification->setSessionId(kCaptureStateSessionId);
  if (const auto& controller = manager.agentController()) {
    controller->enqueueNotificationNormal(
        QVXInternalDirective::initWithDirective(QVXDirectiveGetCaptureState, identification, keep));
  }
}

void QVXConfigurationRequests::refreshSampleRateWithStartNewSession(QVXCommunicationsManager& manager,
                                                                    bool startNewSession,
                                                                    bool flushEvents) {
  // Both flags are stored before the request starts, since the answer may be handled on another
  // thread that reads them. A second call overwrites the wishes of a request still under way.
  startNewSession_.store(startNewSession);
  flushEvents_.store(flushEvents);
  refreshSampleRate(manager);
}

void QVXConfigurationRequests::checkBeaconCaptureResponseState(QVXCommunicationsManager& manager) {
  // Cleared before anything is sent; otherwise the wait in checkBeaconCaptureResponseStateV4 would
  // see the flag of an earlier request and end at once.
  configReceived_.store(false);
  const auto pipeline = QVXCore::getCommunicationManager();
  if (pipeline && pipeline->isActive()) {
    checkBeaconCaptureResponseStateV4(manager);
    return;
  }
  QVXLog(All, communication, "CommunicationManager is not running yet, executing bpv3 GET request.");
  // Handed in as a failure and overwritten by checkCapturingReturningResult, whose bool alone
  // cannot tell "capture is off" from "the request failed".
  auto result = QVXCommunicationResult::allBad();
  result->setCommError(false);
  const bool capture = checkCapturingReturningResult(manager, result, false);
  QVXLog(All, communication, "checkBeaconCaptureResponseState checkCapturing returned capture: %@ ,errorCode:%i",
         Value(capture ? "YES" : "NO"), result->statusCode());
  const auto& controller = manager.agentController();
  // Zero stands for "no error recorded". sendCheckRequestWithURL writes a status code only for an
  // HTTP status other than 200, a URL loading error or a time-out, so 200 itself is never stored.
  if (result->statusCode() == 0) {
    manager.setCommRetryFailures(0);
    manager.setInitialConnection(false);
    if (controller) controller->setCapturing(capture, startNewSession_.load(), flushEvents_.load());
    // The flush wish is used up once handed over, so a later plain refresh does not flush again.
    // startNewSession_ keeps its value until the next call that sets it.
    flushEvents_.store(false);
    return;
  }
  manager.setInitialConnection(true);
  // The failed directive type and the session go along, so the error handling knows which request
  // it is dealing with.
  manager.processCommErrorResult(result, currentSession(), QVXDirectiveGetCaptureState,
                                 retained(manager));
}

// Sends the classic GET and answers the capture verdict. False means either that capture is off or
// that something failed; the caller has to look into `result` to tell these apart. `result` may be
// null, as it is written only through copyResult.
bool QVXConfigurationRequests::checkCapturingReturningResult(
    QVXCommunicationsManager& manager, std::shared_ptr<QVXCommunicationResult> result,
    bool quickCheckMode) {
  // Held over the whole exchange, because the answer travels through the manager:
  // sendCheckRequestWithURL stores body and headers there, and they are read and emptied further
  // down.
  std::lock_guard lock(manager.commTransmissionLock());
  const auto& controller = manager.agentController();
  QVXLog(All, communication, "Running with URL: %@",
         Value(controller ? controller->rumConfigBeaconEndpoint() : std::string()));
  // A quick check sends nothing: it reports success and capture on without looking at the session
  // or the URL.
  if (quickCheckMode) {
    copyResult(*QVXCommunicationResult::allGood(), result.get());
    return true;
  }
  const auto session = currentSession();
  const auto globals = QVXGlobals::sharedInstance();
  const auto urlText = globals->qvxBeaconURL(session.get());
  // Missing URL text and text that does not parse as a URL end in the same failure below.
  const auto url = urlText ? platform::URL::string(*urlText) : std::nullopt;
  if (!url) {
    QVXLog(Severe, communication, "preUrl couldn't be build");
    copyResult(*QVXCommunicationResult::allBad(), result.get());
    return false;
  }
  QVXLog(All, communication, "preUrl length:%tu - value:%@", urlText->size(), Value(*urlText));
  const auto answer = sendCheckRequestWithURL(manager, *url);
  copyResult(*answer, result.get());
  if (!answer->success()) {
    if (controller) {
      // The failure is also announced through the controller's queue, with the session and the
      // answer attached, besides being returned in `result`.
      controller->enqueueNotificationPriority(QVXInternalDirective::initWithDirective(
          QVXDirectiveBroadcastCommErrors, session, answer, kBroadcastPriority));
    }
    QVXLog(Severe, communication, "Error during status request: %@", Value(answer->description()));
    manager.setCommunicationsInProgressPrivate(false);
    return false;
  }
  const auto body = manager.commReceivedData();
  if (!body) {
    QVXLog(Severe, communication, "Invalid response from status request");
    return false;
  }
  // Set before the answer is parsed, so the session counts as having asked for its configuration
  // even if the answer turns out to be an error or meant for another application.
  if (session) session->setOverloadPreventionConfigRequested(true);
  const bool verdict = parseResponseData(manager, text(*body));
  if (const auto headers = manager.commReceivedHeaders()) globals->parseBeaconHeaders(headers);
  // Emptied only after both body and headers have been used, so that the next exchange cannot pick
  // up this answer.
  manager.fillReceivedData(std::nullopt);
  return verdict;
}

std::shared_ptr<QVXCommunicationResult> QVXConfigurationRequests::sendCheckRequestWithURL(
    QVXCommunicationsManager& manager, const platform::URL& url) {
  // Starts as a failure; only a 200 without an error turns it into a success.
  auto result = QVXCommunicationResult::allBad();
  result->setCommError(false);
  const auto request = manager.prepareCheckRequestURLRequest(url);
  // The callback writes to `result` by reference, so it must not run once this method has
  // returned.
  const bool answered = manager.exchange(
      request, [&](const std::optional<platform::Bytes>& data,
                   const platform::NSHTTPURLResponseRef& response,
                   const std::optional<platform::NSError>& error) {
        result->setResponse(response);
        result->setError(error);
        if (!error && response) {
          if (response->statusCode() == 200) {
            // The clock check needs only this header and has no influence on whether the answer is
            // accepted.
            if (const auto date = response->valueForHTTPHeaderField("Date"); date && !date->empty()) {
              processStringClusterDate(*date);
            }
            result->setSuccess(true);
            manager.storeReceived(data, response);
          } else {
            QVXLog(Warning, communication, "Bad response received on sendCheckRequestWithURL: %i %@",
                   static_cast<int>(response->statusCode()),
                   Value(QVXHttp::localizedStringForStatusCode(static_cast<int>(response->statusCode()))));
            result->setSuccess(false);
            result->setCommError(true);
            // HTTP statuses and URL loading errors share this field and stay distinguishable by
            // sign: 503 is an HTTP status, -1001 a time-out.
            result->setStatusCode(static_cast<int32_t>(response->statusCode()));
          }
        }
        // Only URL loading errors set the flags and the code. An error from another domain is kept
        // in the result, which otherwise stays as it started.
        if (error && error->domain() == platform::NSURLErrorDomain && error->code() != 0) {
          // An answer refused for its size is worth a warning: the line gives the size.
          QVXDiagLog(false, isOversizedAnswer(*error) ? QVXDiagLogLevelWarning : QVXDiagLogLevelAll,
                     static_cast<int64_t>(LogCategory::communication), __FILE__, __LINE__,
                     "Error: %ld received on sendCheckRequestWithURL: %@ - %@",
                     static_cast<long>(error->code()), Value(error->localizedDescription()),
                     Value(error->failingURLString().value_or("")));
          result->setSuccess(false);
          result->setCommError(true);
          result->setStatusCode(static_cast<int32_t>(error->code()));
        }
      });
  if (!answered) {
    // No answer within the wait: a time-out, retried like one, never a verdict on capture.
    QVXLog(All, communication, "Error: %ld received on sendCheckRequestWithURL: %@ - %@",
           static_cast<long>(kTimedOutCode), Value("The request timed out."), Value(url.absoluteString()));
    result->setSuccess(false);
    result->setCommError(true);
    result->setStatusCode(static_cast<int32_t>(kTimedOutCode));
    result->setError(platform::NSError(platform::NSURLErrorDomain, kTimedOutCode));
  }
  return result;
}

void QVXConfigurationRequests::processStringClusterDate(const std::string& date) {
  // HTTP dates come in more than one form, so the older RFC 850 form is tried when the RFC 1123
  // reading fails. If neither fits, no drift is computed.
  auto remote = rfc1123_.dateFromString(date);
  if (!remote) remote = rfc850_.dateFromString(date);
  const auto timeline = QVXCore::getTimeline();
  const platform::Date local = timeline->agentTime();
  const platform::Date monotonic = timeline->agentTime();
  if (!remote) {
    QVXLog(All, communication, "not all dates where present to compute drift");
    return;
  }
  // Taking the largest minus the smallest drops the direction: a server 300 seconds ahead of the
  // agent and one 300 seconds behind both give a spread of about 300. A spread exactly at the
  // limit is already reported.
  const platform::Date latest = std::max({*remote, local, monotonic});
  const platform::Date earliest = std::min({*remote, local, monotonic});
  if (latest.timeIntervalSinceDate(earliest) < ClassicRoadLimits::configurationDriftSeconds) return;
  const std::string message = platform::format(
      "remote date: %@; local date: %@; monotonic date: %@; appear to be drifting", Value(date),
      Value(rfc1123_.stringFromDate(local)), Value(rfc1123_.stringFromDate(monotonic)));
  if (auto monitoring = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
    monitoring->monitoringEventWithName("SelfMonitoringTimeDrift", message);
  }
  QVXLog(All, communication, "%@", Value(message));
}

// ---- the event pipeline ----

void QVXConfigurationRequests::checkBeaconCaptureResponseStateV4(QVXCommunicationsManager& manager) {
  const auto pipeline = QVXCore::getCommunicationManager();
  // The callback owns both objects, so an answer that comes after the wait below has given up is
  // still applied.
  auto self = shared_from_this();
  auto keep = retained(manager);
  pipeline->sendGetRequestObjcOnComplete([self, keep](bool success,
                                                      std::optional<platform::NSError> error,
                                                      std::optional<ValueDict> config) {
    // The verdict is read from the configuration manager, not from the dictionary passed to this
    // callback.
    const bool captureOn = QVXCore::getConfigManager()->captureOn();
    QVXLog(All, communication,
           "checkBeaconCaptureResponseStateV4 checkCapturing returned success: %@, capture: %@.",
           Value(error ? "NO" : "YES"), Value(captureOn ? "YES" : "NO"));
    const auto& controller = keep ? keep->agentController() : nullptr;
    // There are three outcomes. No error applies the configuration; an error with success false is
    // handled as a communication error, like a failed classic GET; an error with success true
    // suspends the session.
    if (!error) {
      if (keep) keep->setCommRetryFailures(0);
      if (controller) {
        controller->setCapturing(captureOn, self->startNewSession_.load(), self->flushEvents_.load());
      }
      self->flushEvents_.store(false);
      // The answer's values travel in the dictionary; the response is the default one.
      self->applyBeaconConfig(config.value_or(ValueDict{}), QVXBeaconResponse::defaultResponse());
    } else if (!success) {
      auto result = QVXCommunicationResult::allBad();
      result->setError(error);
      result->setStatusCode(static_cast<int32_t>(error->code()));
      if (keep) keep->processCommErrorResult(result, currentSession(), QVXDirectiveGetCaptureState, keep);
    } else if (controller) {
      controller->enqueueNotificationPriority(
          QVXInternalDirective::initWithDirective(QVXDirectiveCommSuspendSession, currentSession()));
    }
    // Set last, so the waiting thread goes on only after the settings are in place, and set on
    // failure too, so that the wait does not run to its limit for nothing.
    self->configReceived_.store(true);
  });
  // The request has already been sent at this point; only the wait is skipped, because sleeping
  // here would freeze the user interface.
  if (platform::Thread::isMainThread()) {
    QVXLog(Warning, communication, "checkBeaconCaptureResponseStateV4 invoked on the main thread, must be a bug!");
    if (auto monitoring = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
      monitoring->monitoringEventWithName("SelfMonitoringCommunicationOnMainThread",
                                          "checkBeaconCaptureResponseStateV4 invoked on the main thread");
    }
    return;
  }
  const auto thread = platform::Thread::current();
  const std::string name = thread ? thread->name() : std::string();
  // Counts the planned sleeps rather than reading a clock. With a limit of 10 seconds and a poll
  // of 0.5, for example, it would sleep at most 20 times and then return without an answer.
  for (double waited = 0;
       !configReceived_.load() && waited < ClassicRoadLimits::pipelineConfigurationWaitSeconds;
       waited += ClassicRoadLimits::pipelineConfigurationPollSeconds) {
    QVXLog(All, communication, "Blocking %@ thread until bp4 config is received and applied...",
           Value(name));
    platform::Thread::sleepForTimeInterval(ClassicRoadLimits::pipelineConfigurationPollSeconds);
  }
}

// ---- answers ----

bool QVXConfigurationRequests::parseResponseData(QVXCommunicationsManager& manager,
                                                 const std::string& response) {
  const auto configManager = QVXCore::getConfigManager();
  // The text is read as JSON once; the answer is made from that reading.
  auto parsed = platform::JSONSerialization::jsonObjectWithData(response);
  const bool isObject = parsed.ok() && parsed.value().isDict();
  // A null pointer tells the reader that there is no JSON object, which leaves it the raw text to
  // work from.
  const QVXBeaconResponse answer =
      QVXBeaconResponse::responseFromParsed(isObject ? &parsed.value() : nullptr, response);
  QVXLog(Info, communication, "Parsing config %@", Value(bodyLogText(response)));
  // What the JSON reading gave, nothing when it failed; logged before the legacy fallback.
  QVXLog(Info, communication, "Parsed config %@",
         parsed.ok() ? Value(bodyLogText(parsed.value().description())) : Value());
  ValueDict config;
  if (isObject) {
    config = *parsed.value().dictPtr();
  } else {
    QVXLog(Info, communication,
           "Failed to parse config json %@, checking for legacy format... error %@",
           Value(bodyLogText(response)),
           Value(parsed.ok() ? std::string("not an object") : parsed.error()));
    // The legacy text has already been read into `answer`; its dictionary form lets the steps
    // below treat both formats alike.
    config = *answer.asDictionary().dictPtr();
  }
  // Applies to legacy answers as well, and is left out only while the debug switch is nonzero.
  if (QVXBeaconResponseSwitches::debugDisableBeaconResponseSanitize() == 0) {
    config = configManager->sanitizeConfigV3Objc(config);
  }
  const auto& controller = manager.agentController();
  // Without a controller the id is empty, and the answer is matched against that.
  const std::string appId = controller ? controller->application().appId : std::string();
  // An error answer, or one for another application, is never merged. The defaults are persisted
  // in place of the stored configuration, and the agent's shutdown is queued on the main thread
  // without holding up this call.
  if (answer.isErrorResponse() || !answer.matchesAppId(appId)) {
    configManager->persistConfigV3Objc(configManager->defaultConfigV3());
    platform::DispatchQueue::main()->asyncAfter(
        ClassicRoadLimits::foreignAnswerShutdownDelaySeconds,
        [] { QVXConfigurationListener::shared()->shutdownAgent(); });
    // An error answer gives false without looking at its appConfig; an answer for another
    // application still gives the capture value it carries.
    return answer.isErrorResponse() ? false : answer.appConfig()->boolValue("capture");
  }
  applyBeaconConfig(config, answer);
  return answer.appConfig()->boolValue("capture");
}

void QVXConfigurationRequests::applyBeaconConfig(const ValueDict& config,
                                                 const QVXBeaconResponse& response) {
  const auto globals = QVXGlobals::sharedInstance();
  const auto& params = globals->sessionParamsManager();
  const auto current = params->configurationResponse();
  // A timestamp of 0 means the answer carries none and is not checked for age. With 200 in force,
  // an answer stamped 150 is dropped, while 200 and 0 both go on.
  if (response.timestamp() != 0 && response.timestamp() < current->timestamp()) {
    QVXLog(All, communication, "received outdated config response, ignoring");
    return;
  }
  const auto configManager = QVXCore::getConfigManager();
  const auto mergedDict =
      configManager->mergeCurrentConfigV3Objc(*current->asDictionary().dictPtr(), config);
  // A merge without a result becomes an empty Value, so the response is built from that instead of
  // from a missing dictionary.
  const Value mergedValue = mergedDict ? Value(*mergedDict) : Value();
  // Shared and const, because the server switch queued below may still read it after this method
  // has returned.
  auto merged = std::make_shared<const QVXBeaconResponse>(
      QVXBeaconResponse::initWithJSONDictionary(&mergedValue));
  QVXLog(Info, communication, "Merged dictionary: %@", mergedValue);
  const auto session = currentSession();
  const auto db = globals->dbManager();
  // Nothing changed, so nothing is persisted and neither the send interval nor the replay side is
  // touched. A session that has not had the configuration applied still gets it, and its database
  // record is updated.
  if (merged->changedKeys().empty()) {
    if (session && !session->configApplied()) {
      params->applyConfig(*merged, session);
      if (db) db->enqueueCategory(kDatabaseUpdateSession, session);
    }
    return;
  }
  configManager->persistConfigV3Objc(*merged->asDictionary().dictPtr());
  // The value is clamped before it is narrowed, so 3000000000 becomes 2147483647 and does not wrap
  // to a negative id.
  const auto newServerId = static_cast<int32_t>(
      std::clamp<int64_t>(merged->dynamicConfig()->integerValue("serverId"), INT32_MIN, INT32_MAX));
  if (session && session->serverId() != newServerId && merged->shouldSwitchServer()) {
    auto self = shared_from_this();
    const int32_t oldServerId = session->serverId();
    // Runs on another queue because switchServer can block until open actions have ended. The old
    // id is captured now, so that the block can notice a switch made in the meantime.
    highPriorityQueue()->async([self, merged, oldServerId] { self->switchServer(*merged, oldServerId); });
  }
  // From here on this is the configuration that the next answer is compared and merged with.
  params->setConfigurationResponse(merged);
  if (session) {
    params->applyConfig(*merged, session);
    if (db) db->enqueueCategory(kDatabaseUpdateSession, session);
    if (!session->active()) {
      QVXAgentBehaviour::sharedInstance()->addModifier(
          std::make_shared<QVXBehaviourModifierSessionInfo>(globals->sessionCache()), 1);
    }
  }
  // Read from the merged configuration, not from the answer alone.
  QVXSendIntervalManager::sharedInstance()->setSendInterval(
      merged->zazozaVozivConfig()->uint16Value("sendIntervalSec"));
  // The replay side gets the values of the answer itself, not the merged ones, and only when the
  // answer carries a timestamp.
  if (response.timestamp() != 0) {
    QVXConfigurationListener::shared()->notifyReplayAgentOfChanges(session, QVXSessionParamsManager::replayPayload(&response), 1);
  }
}

void QVXConfigurationRequests::switchServer(const QVXBeaconResponse& merged, int32_t oldServerId) {
  // The block may run after the wait gave up: it shares the semaphore.
  auto semaphore = std::make_shared<platform::DispatchSemaphore>(0);
  QVXSendIntervalManager::sharedInstance()->addNoOpenActionBlock([semaphore] { semaphore->signal(); });
  // Waits for the moment without open actions, but only up to the limit. After a time-out the
  // switch goes ahead all the same; the flag changes nothing but the log text.
  const bool gently =
      semaphore->wait(platform::DispatchTime::now() + ClassicRoadLimits::serverSwitchWaitSeconds) ==
      platform::DispatchTimeoutResult::success;
  // Fetched again after the wait, since the session may have changed. If the switch was queued for
  // server 1 and the session is on 3 by now, the ids differ and it is left alone.
  const auto session = currentSession();
  if (session && session->serverId() == oldServerId) {
    const auto newServerId = static_cast<int32_t>(
        std::clamp<int64_t>(merged.dynamicConfig()->integerValue("serverId"), INT32_MIN, INT32_MAX));
    session->setServerId(newServerId);
    QVXLog(All, communication, "%@ switched server id to %d", Value(gently ? "gently" : "forcefully"),
           newServerId);
    QVXConfigurationListener::shared()->notifyReplayAgentOfChanges(session, std::nullopt, 2);
  } else {
    QVXLog(All, communication, "the server id was switched by somebody else, doing nothing");
  }
}

}  // namespace qvx
