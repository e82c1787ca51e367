#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/ios-core/Communication/BeaconRequest/beacon_request.h"
#include "agent/ios-core/Communication/ErrorManager/api_response.h"
#include "agent/ios-core/Communication/ErrorManager/communication_error.h"

namespace qvx {

class AgentUpdateDetecting;
class ConfigurationManageable;
class ConnectionFactory;
class LoggerProtocol;
class PropertyManagerSimpleAccessProtocol;
class RequestDispatcherProtocol;

using SendSuccess = std::function<void()>;
using SendFailure = std::function<void(const CommunicationError& error)>;

class SendBeaconProtocol {
 public:
  virtual ~SendBeaconProtocol() = default;
  // Exactly one callback later, on the main thread; when the request cannot be prepared, onError
  // before send returns.
  virtual void send(const BeaconRequest& request, SendSuccess onSuccess, SendFailure onError) = 0;
  // The configuration request (GET) to the configured beacon URL.
  virtual void sendGetRequest(SendSuccess onSuccess, SendFailure onError) = 0;
};

// The application id of the cached configuration: version 4 first, else version 3.
std::optional<std::string> cachedAppId(const ConfigurationManageable& configManager);

// Sends one request of the event pipeline and applies the configuration that comes back, but
// only while the request's beacon URL is still the configured one (on both the success and the
// error path), and only when a complete configuration names the cached application.
class SendBeaconManager final : public SendBeaconProtocol,
                                public std::enable_shared_from_this<SendBeaconManager> {
 public:
  SendBeaconManager(std::shared_ptr<ConnectionFactory> connectionFactory,
                    std::shared_ptr<RequestDispatcherProtocol> requestDispatcher,
                    std::shared_ptr<ConfigurationManageable> configManager,
                    std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager,
                    std::shared_ptr<AgentUpdateDetecting> agentUpdateDetector,
                    std::shared_ptr<LoggerProtocol> logger);

  void send(const BeaconRequest& request, SendSuccess onSuccess, SendFailure onError) override;
  void sendGetRequest(SendSuccess onSuccess, SendFailure onError) override;

 private:
  std::optional<CommunicationError> checkResponseForConfig(const APIResponse& response) const;
  // Whether the answer belongs to the environment configured now; logs the warning otherwise.
  bool isCurrentEnvironment(const std::string& requestBeaconUrl) const;

  std::shared_ptr<ConnectionFactory> connectionFactory_;
  std::shared_ptr<RequestDispatcherProtocol> requestDispatcher_;
  std::shared_ptr<ConfigurationManageable> configManager_;
  std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager_;
  std::shared_ptr<AgentUpdateDetecting> agentUpdateDetector_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
