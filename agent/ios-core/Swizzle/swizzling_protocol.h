#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/class.h"
#include "platform/runtime/selector.h"

namespace qvx {

class SwizzleInstrumentor;

// One entry of a hook table: a selector and the class that holds its method.
struct SwizzledMethod {
  platform::Sel selector;
  platform::Class* ownerClass = nullptr;
};

// The hookable platform classes. A class installs its table of originals and twins with
// swizzleMe (once per class, whoever asks first) and removes it with unswizzleMe (for every
// user). Neither passes an error on: failures are logged. The class given is the one recorded.
//
// Every twin t of an original s in class C comes with a backup method named
// "backupQuorvaneCore_<C>_<s>" whose own body does nothing; the engine gives it the replaced
// implementation, and the twin reaches that by sending the backup selector to itself.
//
// The engine is the one the composition root hands with useEngine, asked for on each call; before
// one is handed both operations do nothing.
struct SwizzlingProtocol {
  using EngineSource = std::function<std::shared_ptr<SwizzleInstrumentor>()>;
  static void useEngine(EngineSource engine);

  static void swizzleMe(platform::Class* cls, const std::vector<SwizzledMethod>& selectors,
                        const std::vector<SwizzledMethod>& with);
  static void unswizzleMe(platform::Class* cls, const std::vector<SwizzledMethod>& selectors,
                          const std::vector<SwizzledMethod>& from);
};

}  // namespace qvx
