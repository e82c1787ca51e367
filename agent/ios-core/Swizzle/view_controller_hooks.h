#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "agent/ios-core/Swizzle/swizzling_protocol.h"

namespace qvx {

// The hook table of one class: original selectors and their twins, pair by pair.
struct HookTable {
  platform::Class* cls = nullptr;
  std::vector<SwizzledMethod> originals;
  std::vector<SwizzledMethod> twins;
};

// The table of `cls` from (original, twin) selector names.
HookTable makeHookTable(platform::Class* cls,
                        std::initializer_list<std::pair<const char*, const char*>> pairs);

// The hook tables of UIViewController (its appearance, presentation and dismissal) and of the
// navigation, tab bar and split view controllers. The first request adds every twin and its
// backup to its class (once per process); each twin publishes its event on the registry's
// publisher, looked up per call, and then runs the replaced implementation exactly once, also when
// a subscriber throws (the failure is logged at severe).
const HookTable& uiViewControllerHookTable();
const HookTable& uiNavigationControllerHookTable();
const HookTable& uiTabBarControllerHookTable();
const HookTable& uiSplitViewControllerHookTable();

// The four tables in the order the lifecycle tracker installs and removes them.
std::vector<const HookTable*> viewControllerHookTables();

}  // namespace qvx
