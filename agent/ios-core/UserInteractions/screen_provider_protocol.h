#pragma once

#include "platform/uikit/cg_geometry.h"

namespace qvx {

// The screen the app shows on: bounds in points and the points-to-pixels scale.
class ScreenProviderProtocol {
 public:
  virtual ~ScreenProviderProtocol() = default;
  // Fills bounds and scale from the key window's screen (else the main screen) while they are not
  // known yet. Main thread only.
  virtual void fetchScreenIfNeeded() = 0;
  virtual platform::CGRect screenBounds() const = 0;
  virtual double screenScale() const = 0;
};

}  // namespace qvx
