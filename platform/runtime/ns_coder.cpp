/*
 * Registers NSCoder with the runtime as a subclass of NSObject, under Foundation's image path.
 */
#include "platform/runtime/ns_coder.h"

namespace platform {

QVX_DEFINE_CLASS(NSCoder, "NSCoder", NSObject) {
  builder.image("/System/Library/Frameworks/Foundation.framework/Foundation");
}

}  // namespace platform
