#pragma once

// Hooks on the app's table, collection, tab bar and page view delegates (installed into their
// classes when they are assigned), the table selection notification, the manager instance as
// substitute delegate, and the dequeue stamp of collection cells.

#include "platform/runtime/runtime.h"

namespace qvx {

class QVXInternalActionManager;

namespace delegate_hooks {

// The setter and dequeue replacements, the manager's delegate answers and the notification
// observer, added to the manager's runtime class.
void defineMethods(platform::ClassBuilder<QVXInternalActionManager>& builder);

}  // namespace delegate_hooks
}  // namespace qvx
