#pragma once

#include <vector>

#include "platform/runtime/runtime.h"

namespace platform {

// The image UIKit's classes are reported in (class_getImageName).
inline constexpr const char* kUIKitImagePath = "/System/Library/Frameworks/UIKit.framework/UIKit";

// An array of objects as passed through the runtime (the platform's NSArray).
using NSArray = std::vector<Id>;

template <>
struct ObjCTypeEncoding<NSArray> {
  static constexpr const char* code = "@";
  static constexpr std::size_t size = 8;
};

}  // namespace platform
