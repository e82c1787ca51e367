#pragma once

#include "agent/ios-core/Contracts/service_registry.h"

namespace qvx {

// The core module's registry.
struct CoreScopeTag {};
using SingletonScopeContainer = BasicSingletonScopeContainer<CoreScopeTag>;

template <>
ScopeContainer& BasicSingletonScopeContainer<CoreScopeTag>::container();

}  // namespace qvx
