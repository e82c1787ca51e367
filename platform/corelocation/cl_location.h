#pragma once

#include <memory>

#include "platform/runtime/runtime.h"

namespace platform {

// A geographical coordinate in degrees.
struct CLLocationCoordinate2D {
  double latitude = 0.0;
  double longitude = 0.0;
  bool operator==(const CLLocationCoordinate2D&) const = default;
};

}  // namespace platform

template <>
struct platform::ObjCTypeEncoding<platform::CLLocationCoordinate2D> {
  static constexpr const char* code = "{CLLocationCoordinate2D=dd}";
  static constexpr std::size_t size = 16;
};

namespace platform {

// A location: a runtime class (found by name as "CLLocation") holding one coordinate. Immutable
// once made.
class CLLocation : public NSObject {
  QVX_OBJECT(CLLocation)
 public:
  static std::shared_ptr<CLLocation> make(double latitude, double longitude);

  CLLocationCoordinate2D coordinate() const;

 protected:
  CLLocation() = default;

 private:
  CLLocationCoordinate2D coordinate_;
};

}  // namespace platform
