#pragma once

#include <cstdint>
#include <string>

#include "agent/classic/Quorvane/Startup/qvx_agent_version.h"

namespace qvx {

// The agent's public class (only what the classic core asks of it so far).
class Quorvane {
 public:
  // The version the beacon URL carries; it names the database file and the worker threads.
  static std::string agentVersionString() { return kQVXAgentVersionString; }
  // 2 while the classic shared state says the agent runs, else 1.
  static int32_t status();
};

}  // namespace qvx
