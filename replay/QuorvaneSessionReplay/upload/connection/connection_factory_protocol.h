#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class APIResponse;
class DataRequest;

// Makes the upload requests of replay beacons: holds the upload URL with its fixed query, the
// application id and the agent version. Each operation throws a ReplayError of the enumeration
// "ConnectionFactoryError" and leaves the factory as it was when it does.
class ConnectionFactoryProtocol {
 public:
  virtual ~ConnectionFactoryProtocol() = default;

  virtual void configure(const std::string& beaconUrl, std::int64_t serverId,
                         const std::string& appId, const std::string& agentVersion) = 0;
  virtual void updateServerId(std::int64_t serverId) = 0;
  virtual std::shared_ptr<DataRequest> beaconRequest(
      std::vector<std::uint8_t> body, const std::string& visitId,
      std::function<void(const APIResponse&)> onSuccess,
      std::function<void(const ReplayError&)> onError) = 0;
};

}  // namespace qvx::replay
