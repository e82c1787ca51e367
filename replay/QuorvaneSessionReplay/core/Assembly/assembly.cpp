#include "replay/QuorvaneSessionReplay/core/Assembly/assembly.h"

#include "replay/QuorvaneSessionReplay/core/Assembly/singleton_scope_container.h"

namespace qvx::replay {

Assembly& Assembly::shared() {
  // Never destroyed: services made by its factories outlive static destruction.
  static Assembly* const assembly = new Assembly();
  return *assembly;
}

Assembly::Assembly() = default;

// ---- Logging and the trigger gate ----

// ---- Server connection and configuration ----

// ---- Notifications, sampling and the session ----

}  // namespace qvx::replay
