#pragma once

#include <string>
#include <vector>

namespace qvx::replay {

// The agent's configuration properties that the replay framework consults.
class SessionReplayFlagsProviding {
 public:
  virtual ~SessionReplayFlagsProviding() = default;
  virtual std::string filteredFlavor() const = 0;
  virtual bool enableSwiftUISessionReplayInstrumentation() const = 0;
  virtual bool useHitTestImplementation() const = 0;
  virtual bool shouldUseNewVcImplementation() const = 0;
  virtual bool shouldDebugMask() const = 0;
  virtual bool shouldDebugFrameHighlight() const = 0;
  virtual bool shouldAllowAnyCert() const = 0;
  virtual std::vector<std::string> excludedSRControls() const = 0;
  virtual std::string sessionReplayVersion() const = 0;
  virtual std::string logLevel() const = 0;
  // The replay framework's version text, from the frameworks loaded in the process.
  virtual std::string getReplayAgentVersionString() const = 0;
};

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
