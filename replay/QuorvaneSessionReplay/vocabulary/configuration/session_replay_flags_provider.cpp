#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/bundle.h"

namespace qvx::replay {
namespace {

// The agent's properties, asked of the agent's registry afresh on every read.
const PropertyManager& flagsProperties() {
  return *qvx::Assembly::shared().retainedPropertyManager();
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
  return flagsProperties().getReplayAgentVersionString(platform::Bundle::allFrameworks());
}

}  // namespace qvx::replay
