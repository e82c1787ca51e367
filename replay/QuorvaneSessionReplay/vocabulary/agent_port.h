#pragma once

#include <memory>

#include "agent/ios-core/Contracts/replay_agent_port.h"

namespace qvx::replay {

// The library's one road to the agent: the port the agent library hands out, one per process.
// The registry passes it to the services it makes (Assembly::agentPort()); code that no factory
// makes (the logger, the stored session's form, the flags, the hooks) reads it here.
inline const std::shared_ptr<qvx::ReplayAgentPort>& agentPort() {
  return qvx::replayAgentPort();
}

}  // namespace qvx::replay
