/*
 * Finds a class's bundle through its image name; a null class passes null.
 */
#include "platform/foundation/system/bundle.h"
#include "platform/runtime/runtime_functions.h"

namespace platform {

std::shared_ptr<Bundle> Bundle::bundleForClass(const Class* cls) {
  return bundleForImage(cls ? class_getImageName(cls) : nullptr);
}

}  // namespace platform
