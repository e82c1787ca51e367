#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvx::replay {

// Where the view of a recorded event lay and which screenshot was taken for it: the view's frame
// in window coordinates (points, truncated toward zero), the screenshot's identifier (the MD5 hex
// of its image, also its file name) and the image's size in KiB with a fraction.
struct UIEventMetadata {
  std::int64_t positionX = 0;
  std::int64_t positionY = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<std::string> screenshotId;
  std::optional<double> screenshotSize;

  friend bool operator==(const UIEventMetadata&, const UIEventMetadata&) = default;
};

}  // namespace qvx::replay
