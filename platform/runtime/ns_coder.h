#pragma once

#include "platform/runtime/ns_object.h"

namespace platform {

// An archive reader passed to initWithCoder:. The simulated app decodes nothing from it; it only
// marks objects that come from a storyboard or archive.
class NSCoder : public NSObject {
  QVX_OBJECT(NSCoder)
 protected:
  NSCoder() = default;
};

}  // namespace platform
