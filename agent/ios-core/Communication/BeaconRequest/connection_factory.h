#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/Communication/BeaconRequest/beacon_request.h"
#include "agent/ios-core/Communication/BeaconRequest/connection_factory_error.h"
#include "agent/ios-core/Communication/ErrorManager/retry_manager.h"
#include "platform/foundation/url/url_components.h"
#include "platform/foundation/url/url_request.h"

namespace qvx {

class AgentUpdateDetecting;
class ConfigurationManageable;
class LoggerProtocol;
class PropertyManagerSimpleAccessProtocol;
class TimelineProtocol;

// Whether request bodies are to be compressed (the protocol's name is spelled so). Every POST
// body is compressed; nothing asks it.
class UseBodyCompressionProviderProcotol {
 public:
  virtual ~UseBodyCompressionProviderProcotol() = default;
  virtual bool useBodyCompression() const = 0;
};
class UseBodyCompressionProvider final : public UseBodyCompressionProviderProcotol {
 public:
  bool useBodyCompression() const override { return true; }
};

// A prepared request, or why there is none.
struct PreparedRequest {
  std::optional<platform::NSMutableURLRequest> request;
  std::optional<ConnectionFactoryError> error;
};

class ConnectionFactory {
 public:
  virtual ~ConnectionFactory() = default;
  virtual PreparedRequest prepareRequest(const BeaconRequest& request) = 0;
};

// Turns a BeaconRequest into the HTTP request sent: the configured beacon URL whose whole query
// is replaced by the protocol's items, a POST body as a zlib stream, the headers, 60 s time-out.
// "qc" is the CRC-32 of the query text before "&qc=", made by the same encoder as the URL.
class BeaconConnectionFactory final : public ConnectionFactory {
 public:
  BeaconConnectionFactory(std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager,
                          std::shared_ptr<UseBodyCompressionProviderProcotol> compressionProvider,
                          std::shared_ptr<ConfigurationManageable> configManager,
                          std::shared_ptr<RetryManager> retryManager,
                          std::shared_ptr<AgentUpdateDetecting> agentUpdateDetector,
                          std::shared_ptr<TimelineProtocol> timeline, std::string versionString,
                          std::shared_ptr<LoggerProtocol> logger);

  PreparedRequest prepareRequest(const BeaconRequest& request) override;

  // The query items, in their order; "qc" and "end" last.
  std::vector<platform::URLQueryItem> generateQueryItems(
      const platform::NSMutableURLRequest& request, const std::optional<RetryInfo>& retryInfo,
      double timestamp, const std::string& versionString, bool isHighPriority) const;
  // "0" after an agent update, without a version 4 configuration or its revision, or for a
  // revision that is not finite or outside 64 bits; otherwise the revision, truncated.
  std::string getRevisionFromConfig() const;
  static std::optional<ConnectionFactoryError> updateRequestUrl(
      platform::NSMutableURLRequest& request, const std::vector<platform::URLQueryItem>& items);

 private:
  std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager_;
  std::shared_ptr<UseBodyCompressionProviderProcotol> compressionProvider_;
  std::shared_ptr<ConfigurationManageable> configManager_;
  std::shared_ptr<RetryManager> retryManager_;
  std::shared_ptr<AgentUpdateDetecting> agentUpdateDetector_;
  std::shared_ptr<TimelineProtocol> timeline_;
  std::string versionString_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
