#pragma once

#include <string>
#include <string_view>

#include "agent/ios-core/Swizzle/swizzle_instrumentor.h"
#include "platform/runtime/imp.h"
#include "platform/runtime/object.h"
#include "platform/runtime/runtime_functions.h"

namespace qvx {

// Adds to `cls` the twin `twin` of its method `original` and the twin's backup
// ("backupQuorvaneCore_<class>_<original>"), whose own body does nothing: it answers R() (no
// object for an object result). The twin's body receives the receiver first, then the original's
// arguments, and reaches the replaced implementation by sending backupSelector(cls, original).
// Both methods take exactly the original's call form R(A...), so the engine accepts them. False
// when the class already has either method.
template <class R, class... A, class F>
bool addTwinMethod(platform::Class* cls, platform::Sel original, platform::Sel twin, F body) {
  const platform::Imp twinImp = platform::makeImp(
      [body](platform::Object& self, A... args) -> R { return body(self, args...); });
  const platform::Imp backupImp =
      platform::makeImp([](platform::Object&, A...) -> R { return R(); });
  const bool twinAdded = platform::class_addMethod(cls, twin, twinImp, twinImp->types());
  const bool backupAdded = platform::class_addMethod(
      cls, backupSelector(cls, original), backupImp, backupImp->types());
  return twinAdded && backupAdded;
}

}  // namespace qvx
