#pragma once

namespace qvx {

// The screen the app shows on: its size in points and its points-to-pixels scale. Each read first
// looks for the screen while none has been found (zeros until then). Main thread only.
class ScreenProviderProtocol {
 public:
  virtual ~ScreenProviderProtocol() = default;
  virtual double width() = 0;
  virtual double height() = 0;
  virtual double scale() = 0;
};

}  // namespace qvx
