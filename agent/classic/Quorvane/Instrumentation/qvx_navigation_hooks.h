#pragma once

// Pops of navigation controllers, performed UIActions and gesture recognisers as automatic user
// actions.

#include "platform/runtime/runtime.h"

namespace qvx {

class QVXInternalActionManager;

namespace navigation_hooks {

// The pop and UIAction replacements and the gesture handler processGestureAction:.
void defineMethods(platform::ClassBuilder<QVXInternalActionManager>& builder);

}  // namespace navigation_hooks
}  // namespace qvx
