#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace qvx::replay {

// A view controller as the view-controller, navigation and tab-bar messages carry it: its hash,
// the accessibility identifier of its view (none when the view is not loaded or has none) and the
// name of its dynamic class.
class UIViewControllerMetadata {
 public:
  UIViewControllerMetadata(std::int64_t identifier,
                           std::optional<std::string> viewAccessibilityIdentifier,
                           std::string className)
      : identifier_(identifier),
        viewAccessibilityIdentifier_(std::move(viewAccessibilityIdentifier)),
        className_(std::move(className)) {}

  std::int64_t identifier() const { return identifier_; }
  const std::optional<std::string>& viewAccessibilityIdentifier() const {
    return viewAccessibilityIdentifier_;
  }
  const std::string& className() const { return className_; }

 private:
  const std::int64_t identifier_;
  const std::optional<std::string> viewAccessibilityIdentifier_;
  const std::string className_;
};

}  // namespace qvx::replay
