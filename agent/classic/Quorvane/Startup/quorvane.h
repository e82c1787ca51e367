#pragma once

#include <cstdint>
#include <functional>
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
  // Whether the agent captures (the classic shared state's capture flag).
  static bool captureStatus();
  // Shuts the agent down: runs the handler the agent controller installed (none: nothing).
  static void shutdown();
  static void setShutdownHandler(std::function<void()> handler);
};

}  // namespace qvx
