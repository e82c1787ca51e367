#pragma once

#include <string>

#include "agent/classic/Quorvane/Startup/qvx_agent_version.h"

namespace qvx {

// The public class of the classic agent, as far as the classic store needs it: the version text
// that names the database file and the worker threads.
class Quorvane {
 public:
  // The version the beacon URL carries.
  static std::string agentVersionString() { return kQVXAgentVersionString; }
};

}  // namespace qvx
