#include "agent/ios-core/Assembly/singleton_scope_container.h"

namespace qvx {

template <>
ScopeContainer& BasicSingletonScopeContainer<CoreScopeTag>::container() {
  // Made once and never destroyed: services must outlive static destruction, so that exit
  // handlers can still use them.
  static ScopeContainer* const registry = new ScopeContainer();
  return *registry;
}

}  // namespace qvx
