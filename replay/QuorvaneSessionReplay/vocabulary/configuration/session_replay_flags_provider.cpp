/*
 * Answers each replay setting by forwarding the call to the agent's port. The getters share one
 * helper that fetches the port and keep no state, so two reads in a row may differ if the agent's
 * settings change between them. Code that needs one consistent answer should read once and hold
 * the result.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"

#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"

namespace qvx::replay {
namespace {

// The agent's properties, asked of the agent afresh on every read.
const qvx::ReplayAgentPort& flagsProperties() {
  // The port is dereferenced without a null check, so it must exist before any setting is read.
  return *agentPort();
}

}  // namespace

std::string SessionReplayFlagsProvider::filteredFlavor() const {
  return flagsProperties().filteredFlavor();
}
bool SessionReplayFlagsProvider::enableSwiftUISessionReplayInstrumentation() const {
  return flagsProperties().enableSwiftUISessionReplayInstrumentation();
}
bool SessionReplayFlagsProvider::useHitTestImplementation() const {
  return flagsProperties().useHitTestImplementation();
}
bool SessionReplayFlagsProvider::shouldUseNewVcImplementation() const {
  return flagsProperties().shouldUseNewVcImplementation();
}
bool SessionReplayFlagsProvider::shouldDebugMask() const {
  return flagsProperties().shouldDebugMask();
}
bool SessionReplayFlagsProvider::shouldDebugFrameHighlight() const {
  return flagsProperties().shouldDebugFrameHighlight();
}
bool SessionReplayFlagsProvider::shouldAllowAnyCert() const {
  return flagsProperties().shouldAllowAnyCert();
}
// Returns a new vector on every call; fetch it once before a loop.
std::vector<std::string> SessionReplayFlagsProvider::excludedSRControls() const {
  return flagsProperties().excludedSRControls();
}
std::string SessionReplayFlagsProvider::sessionReplayVersion() const {
  return flagsProperties().sessionReplayVersion();
}
std::string SessionReplayFlagsProvider::logLevel() const {
  return flagsProperties().logLevel();
}
std::string SessionReplayFlagsProvider::getReplayAgentVersionString() const {
  return flagsProperties().getReplayAgentVersionString();
}

}  // namespace qvx::replay
