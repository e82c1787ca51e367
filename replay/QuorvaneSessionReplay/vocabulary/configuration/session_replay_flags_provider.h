#pragma once

#include <string>
#include <vector>

#include "agent/ios-core/Contracts/replay_agent_port.h"

namespace qvx::replay {

// The agent's configuration properties that the replay framework consults: the settings its port
// to the agent offers.
class SessionReplayFlagsProviding : public qvx::ReplayAgentSettings {};

// A value without fields, registered and handed out as a value. Every read goes to the agent's
// configuration properties at the moment of the call; nothing is cached, so a hot caller pays one
// property lookup per read.
class SessionReplayFlagsProvider final : public SessionReplayFlagsProviding {
 public:
  std::string filteredFlavor() const override;
  bool enableSwiftUISessionReplayInstrumentation() const override;
  bool useHitTestImplementation() const override;
  bool shouldUseNewVcImplementation() const override;
  bool shouldDebugMask() const override;
  bool shouldDebugFrameHighlight() const override;
  bool shouldAllowAnyCert() const override;
  std::vector<std::string> excludedSRControls() const override;
  std::string sessionReplayVersion() const override;
  std::string logLevel() const override;
  std::string getReplayAgentVersionString() const override;
};

}  // namespace qvx::replay
