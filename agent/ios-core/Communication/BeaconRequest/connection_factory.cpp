/*
 * Builds the HTTP request for a BeaconRequest in a fixed order: URL, method, body, headers and
 * finally the query. The query comes last because some of its items depend on the method and the
 * body already set on the request. A failure at any step returns a ConnectionFactoryError and no
 * request. Configuration, retry state and agent time are read anew on each call, so preparing the
 * same BeaconRequest twice can give different URLs.
 */
#include "agent/ios-core/Communication/BeaconRequest/connection_factory.h"

#include <strings.h>

#include <cmath>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Events/data_checksums.h"
#include "agent/ios-core/Persistence/ItemStore/Common/agent_update_detector.h"
#include "agent/ios-core/PropertyManager/property_manager_simple_access_protocol.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

namespace qvx {

namespace {

// Letter case does not matter, and the method is taken from the HTTP request, so
// generateQueryItems() needs no BeaconRequest.
bool isPOST(const std::string& method) { return ::strcasecmp(method.c_str(), "POST") == 0; }

// Makes no copy: the view is valid only while the Bytes object lives and keeps its contents
// unchanged.
std::string_view textOf(const platform::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A double truncated toward zero, when it is finite and within 64 bits.
std::optional<std::int64_t> truncated(double value) {
  // The upper bound is exclusive because 2^63 does not fit in a signed 64-bit integer, while the
  // lower bound, -2^63, does. The test has to come before the cast, since casting a double that is
  // out of range is undefined behaviour. For example, 12.9 gives 12 and -0.5 gives 0.
  if (!std::isfinite(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace

BeaconConnectionFactory::BeaconConnectionFactory(
    std::shared_ptr<PropertyManagerSimpleAccessProtocol> propertyManager,
    std::shared_ptr<UseBodyCompressionProviderProcotol> compressionProvider,
    std::shared_ptr<ConfigurationManageable> configManager,
    std::shared_ptr<RetryManager> retryManager,
    std::shared_ptr<AgentUpdateDetecting> agentUpdateDetector,
    std::shared_ptr<TimelineProtocol> timeline, std::string versionString,
    std::shared_ptr<LoggerProtocol> logger)
    : propertyManager_(std::move(propertyManager)),
      compressionProvider_(std::move(compressionProvider)),
      configManager_(std::move(configManager)),
      retryManager_(std::move(retryManager)),
      agentUpdateDetector_(std::move(agentUpdateDetector)),
      timeline_(std::move(timeline)),
      versionString_(std::move(versionString)),
      logger_(std::move(logger)) {}

PreparedRequest BeaconConnectionFactory::prepareRequest(const BeaconRequest& beaconRequest) {
  auto url = platform::URL::string(propertyManager_->beaconUrl());
  if (!url) return {std::nullopt, ConnectionFactoryError{ConnectionFactoryError::Kind::cannotCreateBeaconURL, std::nullopt}};
  platform::NSMutableURLRequest request(std::move(*url));
  request.setCachePolicy(platform::NSURLRequestCachePolicy::useProtocolCachePolicy);
  request.setTimeoutInterval(60);
  request.setHTTPMethod(std::string(rawValue(beaconRequest.method)));
  if (beaconRequest.method == HTTPMethod::POST) {
    // Only absent data is refused here; data that is present but empty goes on to the compressor.
    if (!beaconRequest.data) {
      return {std::nullopt, ConnectionFactoryError{ConnectionFactoryError::Kind::compressedNilBody, std::nullopt}};
    }
    auto compressed = zlibCompressed(textOf(*beaconRequest.data), logger_.get());
    if (!compressed.data) {
      return {std::nullopt, ConnectionFactoryError{ConnectionFactoryError::Kind::uncompressableBody,
                                                   std::move(compressed.error)}};
    }
    // Must be set before generateQueryItems() runs, because "bc" is computed from the body found
    // on the request, that is, from the compressed bytes and not from the JSON.
    request.setHTTPBody(std::move(compressed.data));
  } else {
    // Other methods send their data uncompressed, and absent data leaves the request without a
    // body.
    request.setHTTPBody(beaconRequest.data);
  }
  request.setValue("deflate", "accept-encoding");
  if (isPOST(request.httpMethod())) request.setValue("application/octet-stream", "content-type");

  // The retry information is one snapshot, so "rc" and "rr" stem from the same decision. It is
  // present on each call from here, so a first attempt also carries "rc", with the value 0. Any
  // dispatch type other than normal counts as high priority.
  const auto items = generateQueryItems(request, retryManager_->retryInfo(),
                                        timeline_->agentTime().timeIntervalSince1970(),
                                        versionString_,
                                        beaconRequest.dispatchType != DispatchType::normal);
  if (auto error = updateRequestUrl(request, items)) return {std::nullopt, std::move(error)};
  logger_->info(LogCategory::communication, __FILE__, __LINE__,
                "Prepared request: " + request.url().absoluteString() + " with headers " +
                    platform::Value(request.allHTTPHeaderFields().dictionary()).description());
  return {std::move(request), std::nullopt};
}

std::vector<platform::URLQueryItem> BeaconConnectionFactory::generateQueryItems(
    const platform::NSMutableURLRequest& request, const std::optional<RetryInfo>& retryInfo,
    double timestamp, const std::string& versionString, bool isHighPriority) const {
  const bool post = isPOST(request.httpMethod());
  std::vector<platform::URLQueryItem> items;
  items.reserve(16);
  // Without a readable version 3 configuration the item is left out, not sent with a default, and
  // the query then starts with "ty".
  if (const auto v3 = configManager_->readConfigV3()) {
    items.push_back({"si", std::to_string(v3->dynamicConfig.serverId)});
  }
  items.push_back({"ty", "mb"});
  items.push_back({"pv", "4"});
  items.push_back({"ai", propertyManager_->applicationId()});
  items.push_back({"cr", getRevisionFromConfig()});
  items.push_back({"av", versionString});
  // The timestamp is in seconds and goes out as whole milliseconds: 1700000000.5 becomes
  // 1700000000500. A time that cannot be represented is sent as 0.
  if (post) items.push_back({"st", std::to_string(truncated(timestamp * 1000).value_or(0))});
  items.push_back({"tt", "tvos"});
  if (retryInfo) {
    items.push_back({"rc", std::to_string(retryInfo->retryCount)});
    if (retryInfo->retryReason) items.push_back({"rr", *retryInfo->retryReason});
  }
  if (post) {
    items.push_back({"cy", "event"});
    const auto& body = request.httpBody();
    items.push_back({"bc", std::to_string(body ? DataChecksums::crc32(textOf(*body)) : 0u)});
    items.push_back({"co", "zlib"});
  }
  if (isHighPriority) items.push_back({"pr", "high"});
  // What "qc" covers: the query text of the items so far, as the URL will carry it.
  const std::string covered = platform::URLComponents::percentEncodedQueryText(items);
  // Position matters: an item pushed above this line is covered by the checksum, one pushed below
  // is not. With server id 1 the covered text begins "si=1&ty=mb&pv=4", so reordering the items
  // also changes the value.
  items.push_back({"qc", std::to_string(DataChecksums::crc32(covered))});
  items.push_back({"end", "1"});
  return items;
}

std::string BeaconConnectionFactory::getRevisionFromConfig() const {
  // Asked first, so that after an agent update a stored revision is not reported even when there
  // is one.
  if (agentUpdateDetector_->needsFullConfigRequest()) return "0";
  const auto v4 = configManager_->readConfigV4();
  if (!v4 || !v4->revision) return "0";
  // The integer conversion keeps decimals out of the query: a revision of 12.0 is sent as "12",
  // where std::to_string on the double would give "12.000000".
  return std::to_string(truncated(*v4->revision).value_or(0));
}

// The request is changed only in the last step, so on either error it still has its former URL.
std::optional<ConnectionFactoryError> BeaconConnectionFactory::updateRequestUrl(
    platform::NSMutableURLRequest& request, const std::vector<platform::URLQueryItem>& items) {
  auto components = platform::URLComponents::fromURL(request.url());
  if (!components) {
    return ConnectionFactoryError{ConnectionFactoryError::Kind::invalidBeaconURL, std::nullopt};
  }
  components->setQueryItems(items);
  auto url = components->url();
  if (!url) {
    return ConnectionFactoryError{ConnectionFactoryError::Kind::invalidConfigurationURL,
                                  std::nullopt};
  }
  request.setURL(std::move(*url));
  return std::nullopt;
}

}  // namespace qvx
