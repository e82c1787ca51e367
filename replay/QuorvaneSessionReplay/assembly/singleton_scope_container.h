#pragma once

#include "agent/ios-core/Assembly/singleton_scope_container.h"

namespace qvx::replay {

// The replay framework's own service registry. It works as the agent's registry does (one serial
// queue per key, a factory run once per key, keys that are plain type names) but holds its own
// instances and queues: no replay service is ever stored in the agent's registry, and the agent's
// services are reached through qvx::Assembly::shared(), never through this one.
struct ScopeTag {};
using SingletonScopeContainer = qvx::BasicSingletonScopeContainer<ScopeTag>;

}  // namespace qvx::replay
