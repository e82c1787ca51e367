#pragma once

#include "platform/foundation/values/value.h"

namespace qvx {

// Turns SwiftUI taps into touch interactions. Empty body until the user interactions land.
class UserInteractionManager {
 public:
  virtual ~UserInteractionManager() = default;
  virtual void swiftUIViewTappedObjc(const platform::ValueDict& values) { (void)values; }
};

}  // namespace qvx
