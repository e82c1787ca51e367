#pragma once

#include <set>

#include "replay/QuorvaneSessionReplay/capture/sr_controls.h"

namespace qvx::replay {

// Installs the interface hooks of every control kind not in `excluding` (key
// "SwizzleInstrumentor"). A placeholder that the method-exchange engine fills in later.
class SwizzleInstrumentor {
 public:
  virtual ~SwizzleInstrumentor() = default;
  virtual void instrument(const std::set<SRControls>& excluding) { (void)excluding; }
};

}  // namespace qvx::replay
