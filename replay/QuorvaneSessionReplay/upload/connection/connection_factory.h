#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/system/url.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory_protocol.h"

namespace qvx::replay {

// The one maker of upload requests of the process (key "ConnectionFactoryProtocol"). It holds the
// upload URL: the configured beacon URL whose whole query is replaced by the eight fixed items
// (type=m, pt=2, cts=0, resp=json, tt=mraios, srvid, app, va). Each request adds its own tx (the
// send time in milliseconds) and si (the visit), so the stored URL never changes per request.
//
// The start configures it, the session handling and the server-id observer change its server id
// (notification threads), and the senders ask it for requests on the worker. The three fields sit
// under one lock and each request is built from one snapshot of them. A new factory holds nothing
// and throws unexistingBeaconURL until it is configured.
class ConnectionFactory : public ConnectionFactoryProtocol {
 public:
  ConnectionFactory() = default;

  // Throws cannotCreateBeaconURL when `beaconUrl` is not a URL (nothing stored). A URL that then
  // cannot be rebuilt leaves the upload URL absent, without an error.
  void configure(const std::string& beaconUrl, std::int64_t serverId, const std::string& appId,
                 const std::string& agentVersion) override;
  // Throws unexistingBeaconURL before a configuration with a URL (or without agent version),
  // unexistingApplicationId without application id; the fields then stay as they were.
  void updateServerId(std::int64_t serverId) override;
  // A POST of `body` to the upload URL with tx and si appended; throws unexistingBeaconURL
  // without an upload URL.
  std::shared_ptr<DataRequest> beaconRequest(
      std::vector<std::uint8_t> body, const std::string& visitId,
      std::function<void(const APIResponse&)> onSuccess,
      std::function<void(const ReplayError&)> onError) override;

  // The stored upload URL (none before a configuration).
  std::optional<platform::URL> beaconUrl() const;

 private:
  mutable std::mutex lock_;
  std::optional<platform::URL> beaconUrl_;
  std::optional<std::string> appId_;
  std::optional<std::string> agentVersion_;
};

}  // namespace qvx::replay
