#include "replay/QuorvaneSessionReplay/assembly/assembly.h"

#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"
#include "replay/QuorvaneSessionReplay/capture/layer_layout_relays.h"
#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"

// The registry's one instance. The registrations are in the files of their areas:
// assembly_control.cpp (connection, configuration, notifications, session),
// assembly_storage.cpp, assembly_upload.cpp, assembly_screenshots.cpp, assembly_capture.cpp.
// Each factory resolves the values of its fields one by one, in field order, before it
// constructs: the order in which services come into being does not depend on argument
// evaluation.

namespace qvx::replay {

namespace {

// The layer-layout relays install their exchange through the replay's engine. Handed when the
// library is loaded, so no relay is ever added before it.
[[maybe_unused]] const bool kLayerExchangeHanded = [] {
  setLayerExchangeInstall(&SwizzlingProtocol::swizzleMe);
  return true;
}();

}  // namespace

const std::shared_ptr<qvx::ReplayAgentPort>& Assembly::agentPort() { return replay::agentPort(); }

Assembly& Assembly::shared() {
  // Never destroyed: services made by its factories outlive static destruction.
  static Assembly* const assembly = new Assembly();
  return *assembly;
}

Assembly::Assembly() = default;

}  // namespace qvx::replay
