#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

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

// The rectangle functions, with the platform's results. A negative width or height is turned
// round first (standardised), so (10, 0, -10, 5) is (0, 0, 10, 5). The null rectangle, the result
// of intersecting rectangles that do not meet, sits at infinity and is empty; the zero rectangle
// is a real rectangle at the origin.
inline constexpr CGRect CGRectNull{{std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::infinity()},
                                   {0, 0}};
inline constexpr CGRect CGRectZero{};
inline constexpr CGRect CGRectInfinite{
    {-std::numeric_limits<double>::max() / 2, -std::numeric_limits<double>::max() / 2},
    {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()}};

inline bool CGRectIsNull(CGRect rect) {
  const double inf = std::numeric_limits<double>::infinity();
  return rect.origin.x == inf || rect.origin.y == inf;
}

inline CGRect CGRectStandardize(CGRect rect) {
  if (CGRectIsNull(rect)) return CGRectNull;
  if (rect.size.width < 0) {
    rect.origin.x += rect.size.width;
    rect.size.width = -rect.size.width;
  }
  if (rect.size.height < 0) {
    rect.origin.y += rect.size.height;
    rect.size.height = -rect.size.height;
  }
  return rect;
}

inline bool CGRectIsEmpty(CGRect rect) {
  return CGRectIsNull(rect) || rect.size.width == 0 || rect.size.height == 0;
}
inline bool CGRectIsInfinite(CGRect rect) { return rect == CGRectInfinite; }

inline double CGRectGetWidth(CGRect rect) { return std::fabs(rect.size.width); }
inline double CGRectGetHeight(CGRect rect) { return std::fabs(rect.size.height); }
inline double CGRectGetMinX(CGRect rect) { return CGRectStandardize(rect).origin.x; }
inline double CGRectGetMinY(CGRect rect) { return CGRectStandardize(rect).origin.y; }
inline double CGRectGetMaxX(CGRect rect) {
  const CGRect r = CGRectStandardize(rect);
  return r.origin.x + r.size.width;
}
inline double CGRectGetMaxY(CGRect rect) {
  const CGRect r = CGRectStandardize(rect);
  return r.origin.y + r.size.height;
}
inline double CGRectGetMidX(CGRect rect) {
  const CGRect r = CGRectStandardize(rect);
  return r.origin.x + r.size.width / 2;
}
inline double CGRectGetMidY(CGRect rect) {
  const CGRect r = CGRectStandardize(rect);
  return r.origin.y + r.size.height / 2;
}

// Equal after standardising; two null rectangles are equal.
inline bool CGRectEqualToRect(CGRect a, CGRect b) {
  return CGRectStandardize(a) == CGRectStandardize(b);
}

// The smallest rectangle holding both; a null operand is left out (the zero rectangle is not).
inline CGRect CGRectUnion(CGRect a, CGRect b) {
  if (CGRectIsNull(a)) return CGRectStandardize(b);
  if (CGRectIsNull(b)) return CGRectStandardize(a);
  if (CGRectIsInfinite(a) || CGRectIsInfinite(b)) return CGRectInfinite;
  a = CGRectStandardize(a);
  b = CGRectStandardize(b);
  const double minX = std::min(a.origin.x, b.origin.x);
  const double minY = std::min(a.origin.y, b.origin.y);
  const double maxX = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
  const double maxY = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
  return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

// The common part, or the null rectangle when there is none. Rectangles that only touch along an
// edge have no common part; an empty rectangle inside the other is its own common part.
inline CGRect CGRectIntersection(CGRect a, CGRect b) {
  if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectNull;
  if (CGRectIsInfinite(a)) return CGRectStandardize(b);
  if (CGRectIsInfinite(b)) return CGRectStandardize(a);
  a = CGRectStandardize(a);
  b = CGRectStandardize(b);
  const double minX = std::max(a.origin.x, b.origin.x);
  const double minY = std::max(a.origin.y, b.origin.y);
  const double maxX = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
  const double maxY = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
  if (maxX < minX || maxY < minY) return CGRectNull;
  const bool touchX = maxX == minX && a.size.width > 0 && b.size.width > 0;
  const bool touchY = maxY == minY && a.size.height > 0 && b.size.height > 0;
  if (touchX || touchY) return CGRectNull;
  return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

inline bool CGRectIntersectsRect(CGRect a, CGRect b) {
  return !CGRectIsNull(CGRectIntersection(a, b));
}

// The minimum edges are inside, the maximum edges outside.
inline bool CGRectContainsPoint(CGRect rect, CGPoint point) {
  if (CGRectIsNull(rect)) return false;
  const CGRect r = CGRectStandardize(rect);
  return point.x >= r.origin.x && point.y >= r.origin.y && point.x < r.origin.x + r.size.width &&
         point.y < r.origin.y + r.size.height;
}

enum class CGRectEdge : int { MinXEdge = 0, MinYEdge = 1, MaxXEdge = 2, MaxYEdge = 3 };

// Cuts `amount` (kept between 0 and the rectangle's extent) off the given edge into `slice`; the
// rest goes into `remainder`. A null rectangle gives two null rectangles.
inline void CGRectDivide(CGRect rect, CGRect* slice, CGRect* remainder, double amount,
                         CGRectEdge edge) {
  CGRect s = CGRectNull;
  CGRect r = CGRectNull;
  if (!CGRectIsNull(rect)) {
    rect = CGRectStandardize(rect);
    s = rect;
    r = rect;
    const bool horizontal = edge == CGRectEdge::MinXEdge || edge == CGRectEdge::MaxXEdge;
    const double extent = horizontal ? rect.size.width : rect.size.height;
    const double cut = std::clamp(std::isnan(amount) ? 0.0 : amount, 0.0, extent);
    switch (edge) {
      case CGRectEdge::MinXEdge:
        s.size.width = cut;
        r.origin.x += cut;
        r.size.width -= cut;
        break;
      case CGRectEdge::MaxXEdge:
        s.origin.x += extent - cut;
        s.size.width = cut;
        r.size.width -= cut;
        break;
      case CGRectEdge::MinYEdge:
        s.size.height = cut;
        r.origin.y += cut;
        r.size.height -= cut;
        break;
      case CGRectEdge::MaxYEdge:
        s.origin.y += extent - cut;
        s.size.height = cut;
        r.size.height -= cut;
        break;
    }
  }
  if (slice) *slice = s;
  if (remainder) *remainder = r;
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
