#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/uikit/cg_geometry.h"

namespace platform {
class UIView;
}

namespace qvx::replay {

// The view identifier: the decimal text of the view's hash followed, without separators, by the
// frame's width, height, x and y, each as the shortest text that reads back to the same double
// (whole numbers keep ".0"). For hash 42 and the frame (0, 20, 320, 44): "42320.044.00.020.0".
std::string viewId(const platform::UIView& view, const platform::CGRect& frame);

// The shortest text of a double that reads back to it, with ".0" on whole numbers.
std::string shortestDoubleText(double value);

// The view a captured event is about, as its logic describes it: accessibility identifier (none
// when the view has none), view identifier and frame in window coordinates (points).
class UIViewMetadata {
 public:
  UIViewMetadata(std::optional<std::string> accessibilityIdentifier, std::string viewId,
                 double height, double width, double x, double y)
      : accessibilityIdentifier_(std::move(accessibilityIdentifier)),
        viewId_(std::move(viewId)),
        height_(height),
        width_(width),
        x_(x),
        y_(y) {}

  // No identifiers and a zero frame (an event described by no view).
  UIViewMetadata() : UIViewMetadata(std::nullopt, std::string(), 0, 0, 0, 0) {}

  // The view with its bounds converted to window coordinates.
  static UIViewMetadata describing(const platform::UIView& view);

  const std::optional<std::string>& accessibilityIdentifier() const {
    return accessibilityIdentifier_;
  }
  const std::string& viewId() const { return viewId_; }
  double height() const { return height_; }
  double width() const { return width_; }
  double x() const { return x_; }
  double y() const { return y_; }

 private:
  const std::optional<std::string> accessibilityIdentifier_;
  const std::string viewId_;
  const double height_;
  const double width_;
  const double x_;
  const double y_;
};

}  // namespace qvx::replay
