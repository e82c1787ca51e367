#pragma once

#include "agent/ios-core/Contracts/service_registry.h"

namespace qvx::replay {

// The replay framework's own service registry. It works as the agent's registry does (one serial
// queue per key, a factory run once per key, keys that are plain type names) but holds its own
// instances and queues: no replay service is ever stored in the agent's registry, and the agent's
// services are reached through the agent's port (agent_port.h), never through this one.
struct ScopeTag {};
using SingletonScopeContainer = qvx::BasicSingletonScopeContainer<ScopeTag>;

}  // namespace qvx::replay
