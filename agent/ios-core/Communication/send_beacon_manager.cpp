/*
 * Sends a prepared request through the dispatcher and, when an answer arrives, hands the
 * configuration it carries to the configuration manager. sendGetRequest() fills in a request and
 * joins send(), so both take the same path: prepare, dispatch, compare beacon URLs, check the
 * application id, process. On the success path a configuration error turns the answer into a
 * failure; on the failure path the configuration is applied but the original error is the one
 * reported.
 */
#include "agent/ios-core/Communication/send_beacon_manager.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Communication/BeaconRequest/connection_factory.h"
#include "agent/ios-core/Communication/RequestDispatcher/request_dispatcher.h"
#include "agent/ios-core/Communication/answer_limits.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Persistence/ItemStore/Common/agent_update_detector.h"
#include "agent/ios-core/PropertyManager/property_manager_simple_access_protocol.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"

namespace qvx {

namespace {

// "<NSMutableURLRequest: POST http://...>".
std::string requestText(const platform::NSMutableURLRequest& request) {
  return "<NSMutableURLRequest: " + request.httpMethod() + " " + request.url().absoluteString() +
         ">";
}

}  // namespace

// A version 4 configuration without an application id does not end the search: the version 3 one
// is asked next. The result is empty when that has no id either.
std::optional<std::string> cachedAppId(const ConfigurationManageable& configManager) {
  if (const auto v4 = configManager.readConfigV4(); v4 && v4->appConfig &&
                                                     v4->appConfig->applicationId) {
    return v4->appConfig->applicationId;
  }
  if (const auto v3 = configManager.readConfigV3(); v3 && v3->appConfig) {
    return v3->appConfig->applicationId;
  }
  return std::nullopt;
}

SendBeaconManager::SendBeaconManager(
    std::shared_ptr<ConnectionFactory> connectionFactory,
    std::shared_ptr<RequestDispatcherProtocol> requestDispatcher,
    std::shared_ptr<ConfigurationManageable> configManager,
    std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager,
    std::shared_ptr<AgentUpdateDetecting> agentUpdateDetector,
    std::shared_ptr<LoggerProtocol> logger)
    : connectionFactory_(std::move(connectionFactory)),
      requestDispatcher_(std::move(requestDispatcher)),
      configManager_(std::move(configManager)),
      propertyManager_(std::move(propertyManager)),
      agentUpdateDetector_(std::move(agentUpdateDetector)),
      logger_(std::move(logger)) {}

void SendBeaconManager::send(const BeaconRequest& beaconRequest, SendSuccess onSuccess,
                             SendFailure onError) {
  auto prepared = connectionFactory_->prepareRequest(beaconRequest);
  // Nothing is dispatched on this path, and the agent update stays unmarked because
  // markUpdateHandled() comes after it.
  if (!prepared.request) {
    onError(CommunicationError(std::move(*prepared.error)));
    return;
  }
  const auto& request = *prepared.request;
  // Marked as soon as a request exists, before the dispatch, so it does not depend on how the send
  // ends.
  agentUpdateDetector_->markUpdateHandled();
  std::string text = requestText(request);
  QVX_LOG_LAZY(logger_, all, LogCategory::communication,
               "Sent: " + request.httpMethod() + " " + text + " with body " +
                   (request.httpBody() ? bodyLogText(*request.httpBody()) : std::string("-")));

  // The success callback holds the manager weakly. The logger and the request text are captured
  // separately because they are still needed when the lock fails.
  std::weak_ptr<SendBeaconManager> weakSelf = weak_from_this();
  auto logger = logger_;
  auto success = [weakSelf, logger, text, beaconUrl = beaconRequest.beaconUrl, onSuccess,
                  onError](const APIResponse& response) {
    QVX_LOG_LAZY(logger, all, LogCategory::communication,
                 "Received response: " + bodyLogText(response.response()));
    auto self = weakSelf.lock();
    if (!self) {
      logger->severe(LogCategory::communication, __FILE__, __LINE__,
                     "Response unhandled, instance was deallocated. Request: " + text +
                         ", response: " + bodyLogText(response.response()),
                     SelfMonitoringEventName::coreAgentSendBeaconManagerDealloc);
      return;
    }
    // The request itself was answered, so the caller gets success; just the configuration of the
    // old environment is dropped.
    if (!self->isCurrentEnvironment(beaconUrl)) {
      onSuccess();
      return;
    }
    // An answer that arrived well still ends in onError when its configuration cannot be decoded
    // or names another application.
    if (auto error = self->checkResponseForConfig(response)) {
      onError(*error);
    } else {
      onSuccess();
    }
  };
  // shared_from_this() throws unless a shared_ptr owns the manager, so create it with make_shared
  // or the like. This closure keeps the manager alive for as long as the closure exists. The
  // beacon URL is copied because the caller's request may be gone by the time the answer comes.
  auto failure = [self = shared_from_this(), beaconUrl = beaconRequest.beaconUrl, onError](
                     const std::optional<APIResponse>& response, const CommunicationError& error) {
    // The configuration in a refused answer (disabled, server error, 429) still counts.
    if (response && self->isCurrentEnvironment(beaconUrl)) {
      (void)self->checkResponseForConfig(*response);
    }
    onError(error);
  };
  requestDispatcher_->doRequest(request, std::move(success), std::move(failure));
}

// The configured URL is read when the answer arrives, not when the request left, which is how a
// change in between is noticed. The comparison is of exact text, so even an added trailing slash
// counts as another environment.
bool SendBeaconManager::isCurrentEnvironment(const std::string& requestBeaconUrl) const {
  const std::string configured = propertyManager_->beaconUrl();
  if (requestBeaconUrl == configured) return true;
  logger_->warning(LogCategory::communication, __FILE__, __LINE__,
                   "Received beacon response for environment " + requestBeaconUrl +
                       ", but we're currently sending to environment " + configured +
                       ". Environment change detected, ignoring config from " + requestBeaconUrl +
                       ".");
  return false;
}

// Returns the error that should replace a success, or nothing when the configuration was handed
// on. Decoding and the application check come before process(), so a rejected configuration leaves
// the stored one untouched by this call.
std::optional<CommunicationError> SendBeaconManager::checkResponseForConfig(
    const APIResponse& response) const {
  QVX_LOG_LAZY(logger_, info, LogCategory::configuration,
               "Received config response: " + bodyLogText(response.response()));
  // Read once, off the main thread, when the answer was made.
  const auto& decoded = response.configuration();
  if (!decoded) return CommunicationError(decoded.error());
  const BeaconResponseV4& config = decoded.value();
  QVX_LOG_LAZY(logger_, info, LogCategory::configuration,
               "Sanitized config response: " + config.description());
  // An answer lacking one of these three parts, such as one with just the dynamic part, skips the
  // application check. So does a complete one while no application id is cached, which lets a
  // first configuration in. With "A" cached, a complete configuration naming "B" or no application
  // gives invalidAppId.
  if (config.appConfig && config.environmentConfig && config.revision) {
    if (const auto local = cachedAppId(*configManager_)) {
      const auto& received = config.appConfig->applicationId;
      if (!received || *received != *local) {
        logger_->info(LogCategory::configuration, __FILE__, __LINE__,
                      "App id mismatch. Local: " + *local + ", received: " + received.value_or("-"));
        return CommunicationError(APIResponseError::invalidAppId);
      }
    }
  }
  // An empty result is logged as "nil" but is not an error for the caller.
  const auto processed = configManager_->process(config);
  QVX_LOG_LAZY(logger_, info, LogCategory::configuration,
               "Config processed: " + (processed ? processed->description() : std::string("nil")));
  return std::nullopt;
}

// Both values are read from the property manager at call time. The wrappers capture the logger,
// not the manager, and add a log line before passing the outcome on.
void SendBeaconManager::sendGetRequest(SendSuccess onSuccess, SendFailure onError) {
  BeaconRequest request;
  request.method = HTTPMethod::GET;
  request.dispatchType = DispatchType::normal;
  request.beaconUrl = propertyManager_->beaconUrl();
  request.applicationId = propertyManager_->applicationId();
  auto logger = logger_;
  send(
      request,
      [logger, onSuccess = std::move(onSuccess)] {
        logger->info(LogCategory::communication, __FILE__, __LINE__,
                     "Config request was completed successfully");
        onSuccess();
      },
      [logger, onError = std::move(onError)](const CommunicationError& error) {
        logger->info(LogCategory::communication, __FILE__, __LINE__,
                     "Config request failed: " + error.errorDescription());
        onError(error);
      });
}

}  // namespace qvx
