#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qvx {

// The changing facts of the device that events report, cached for fast reads from any thread.
class DynamicDataProviderProtocol {
 public:
  virtual ~DynamicDataProviderProtocol() = default;
  // Pixels of the screen for the portrait position of the device; 0 until known.
  virtual std::int64_t screenWidth() = 0;
  virtual std::int64_t screenHeight() = 0;
  // Pixels per point; 0 until known.
  virtual float screenScale() = 0;
  // "portrait" or "landscape"; nothing while not known.
  virtual std::optional<std::string> deviceOrientation() = 0;
  // Nothing while not known.
  virtual std::optional<double> deviceBatteryLevel() = 0;
};

}  // namespace qvx
