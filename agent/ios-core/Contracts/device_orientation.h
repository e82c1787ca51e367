/*
 * Tells two device orientations apart and turns each into its lower-case text.
 */
#pragma once

#include <string_view>

namespace qvx {

enum class DeviceOrientation { portrait, landscape };

constexpr std::string_view textValue(DeviceOrientation orientation) {
  return orientation == DeviceOrientation::portrait ? "portrait" : "landscape";
}

}  // namespace qvx
