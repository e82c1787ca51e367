#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"

namespace qvx {

template <>
ScopeContainer& BasicSingletonScopeContainer<replay::ScopeTag>::container() {
  // Made once and never destroyed, like the agent's: replay services outlive static destruction.
  static ScopeContainer* const registry = new ScopeContainer();
  return *registry;
}

}  // namespace qvx
