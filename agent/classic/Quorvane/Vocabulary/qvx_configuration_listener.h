#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/values/value.h"

namespace qvx {

class QVXSessionInfo;

// What the configuration code tells the parts of the agent above it: the replay channel hears of
// sessions and configurations that changed, and the agent is shut down after an answer that is
// not its own. Startup implements it (the replay channel and the public shutdown); shared()
// answers that one object.
class QVXConfigurationListener {
 public:
  virtual ~QVXConfigurationListener() = default;
  // The replay channel's notification of the type (see QVXReplayAgentChannel).
  virtual void notifyReplayAgentOfChanges(const std::shared_ptr<QVXSessionInfo>& session,
                                          const std::optional<platform::ValueDict>& payload,
                                          int32_t type) = 0;
  // The agent's public shutdown.
  virtual void shutdownAgent() = 0;

  static const std::shared_ptr<QVXConfigurationListener>& shared();
};

}  // namespace qvx
