#pragma once

#include <optional>
#include <string>

namespace qvx::replay {

// The view a recorded event concerns: its accessibility identifier and view id, and its frame in
// window coordinates (points).
struct UIViewMetadata {
  std::optional<std::string> accessibilityIdentifier;
  std::optional<std::string> viewId;
  double height = 0;
  double width = 0;
  double x = 0;
  double y = 0;
};

}  // namespace qvx::replay
