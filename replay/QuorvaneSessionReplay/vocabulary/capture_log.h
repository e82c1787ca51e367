#pragma once

#include <string_view>

namespace qvx::replay {

// The capture-log switch: whether the "CAPLOG" diagnostic lines of the capture path are written.
// Decided once per process, at the first call, from the agent's flavour: on for the
// cross-platform flavours "rn" and "fl", off for every other. Later changes of the flavour do not
// move it. Safe from any thread.
bool isCaptureLogEnabled();

// The rule the switch is decided by.
constexpr bool captureLogEnabledForFlavor(std::string_view filteredFlavor) {
  return filteredFlavor == "rn" || filteredFlavor == "fl";
}

}  // namespace qvx::replay
