#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "agent/ios-core/Swizzle/swizzle_instrumentor.h"
#include "platform/runtime/imp.h"
#include "platform/runtime/object.h"
#include "platform/runtime/runtime_functions.h"

namespace qvx {

// The name under which a twin's do-nothing backup is added (see addTwinMethod).
struct BackupSelector {
  platform::Sel selector;
};

// Adds to `cls` the twin `twin` and its backup `backup`, whose own body does nothing: it answers
// R() (no object for an object result). The twin's body receives the receiver first, then the
// original's arguments, and reaches the replaced implementation by sending the backup selector.
// Both methods take exactly the call form R(A...) of the original they stand for, so the engines
// accept them. False when the class already has either method.
template <class R, class... A, class F>
bool addTwinMethod(platform::Class* cls, platform::Sel twin, BackupSelector backup, F body) {
  const platform::Imp twinImp = platform::makeImp(
      [body](platform::Object& self, A... args) -> R { return body(self, args...); });
  const platform::Imp backupImp =
      platform::makeImp([](platform::Object&, A...) -> R { return R(); });
  const bool twinAdded = platform::class_addMethod(cls, twin, twinImp, twinImp->types());
  const bool backupAdded =
      platform::class_addMethod(cls, backup.selector, backupImp, backupImp->types());
  return twinAdded && backupAdded;
}

// The same with the core engine's backup of `original`, "backupQuorvaneCore_<class>_<original>".
template <class R, class... A, class F>
bool addTwinMethod(platform::Class* cls, platform::Sel original, platform::Sel twin, F body) {
  return addTwinMethod<R, A...>(cls, twin, BackupSelector{backupSelector(cls, original)},
                                std::move(body));
}

}  // namespace qvx
