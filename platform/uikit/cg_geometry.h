#pragma once

#include "platform/runtime/type_encoding.h"

namespace platform {

// Geometry in points.
struct CGPoint {
  double x = 0;
  double y = 0;
  bool operator==(const CGPoint&) const = default;
};

struct CGSize {
  double width = 0;
  double height = 0;
  bool operator==(const CGSize&) const = default;
};

struct CGRect {
  CGPoint origin;
  CGSize size;
  bool operator==(const CGRect&) const = default;
};

inline CGRect CGRectMake(double x, double y, double width, double height) {
  return CGRect{{x, y}, {width, height}};
}

template <>
struct ObjCTypeEncoding<CGPoint> {
  static constexpr const char* code = "{CGPoint=dd}";
  static constexpr std::size_t size = 16;
};
template <>
struct ObjCTypeEncoding<CGSize> {
  static constexpr const char* code = "{CGSize=dd}";
  static constexpr std::size_t size = 16;
};
template <>
struct ObjCTypeEncoding<CGRect> {
  static constexpr const char* code = "{CGRect={CGPoint=dd}{CGSize=dd}}";
  static constexpr std::size_t size = 32;
};

}  // namespace platform
