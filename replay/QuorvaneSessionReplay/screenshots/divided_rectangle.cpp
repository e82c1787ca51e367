/*
 * Geometry for areas kept as sets of rectangles. dividedRectangle cuts one rectangle around
 * another, and subtracting applies it to each pair from two areas and unites the pieces in a
 * RectSet, where RectHash and RectEqual drop duplicates. remainder makes a simpler cut that leaves
 * a single rectangle, and integerComponents turns a rectangle into whole numbers. Results are new
 * objects; the operands are not changed.
 */
#include "replay/QuorvaneSessionReplay/screenshots/divided_rectangle.h"

#include <cmath>
#include <functional>
#include <limits>

namespace qvx::replay {

using namespace platform;

std::shared_ptr<UIColor> defaultMaskingColor() { return UIColor::blackColor(); }

// Equal rectangles must hash alike. The edge functions standardise, so a rectangle stored with a
// negative width hashes like the same area stored with a positive one.
std::size_t RectHash::operator()(const CGRect& rect) const noexcept {
  std::size_t seed = 0;
  for (double value : {CGRectGetMinX(rect), CGRectGetMinY(rect), CGRectGetMaxX(rect),
                       CGRectGetMaxY(rect)}) {
    // Adding zero turns -0 into +0.
    const std::size_t h = std::hash<double>{}(value + 0.0);
    // The running seed enters each step, so the order of the edges matters and swapped x and y
    // values normally hash differently.
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

bool DividedRectangle::isEmpty() const {
  for (const auto& rect : rectangles) {
    if (!CGRectIsEmpty(rect)) return false;
  }
  return true;
}

CGRect DividedRectangle::boundingRect() const {
  if (rectangles.empty()) return CGRectZero;
  auto it = rectangles.begin();
  CGRect bounds = *it;
  for (++it; it != rectangles.end(); ++it) bounds = CGRectUnion(bounds, *it);
  return bounds;
}

std::shared_ptr<DividedRectangle> DividedRectangle::subtracting(
    const DividedRectangle& other) const {
  if (other.rectangles.empty()) return DividedRectangle::make(rectangles);
  RectSet result;
  for (const auto& rect : rectangles) {
    for (const auto& cover : other.rectangles) {
      if (!CGRectIntersectsRect(rect, cover)) {
        result.insert(rect);
        continue;
      }
      const auto pieces = dividedRectangle(rect, cover);
      result.insert(pieces->rectangles.begin(), pieces->rectangles.end());
    }
  }
  return DividedRectangle::make(std::move(result));
}

// For rect (0, 0, 100, 100) and cover (20, 30, 40, 50) the pieces are above (0, 0, 100, 30), below
// (0, 80, 100, 20), left (0, 30, 20, 50) and right (60, 30, 40, 50). The pieces above and below
// take the full width, so the side pieces span only the height of the common part and nothing
// overlaps.
std::shared_ptr<DividedRectangle> dividedRectangle(CGRect rect, CGRect cover) {
  const CGRect common = CGRectIntersection(rect, cover);
  if (CGRectIsNull(common)) return DividedRectangle::make({rect});
  RectSet pieces;
  const auto keepThin = [&pieces](CGRect piece) {
    if (!CGRectIsEmpty(piece) && CGRectGetWidth(piece) > 0.001 && CGRectGetHeight(piece) > 0.001) {
      pieces.insert(piece);
    }
  };
  const double minX = CGRectGetMinX(rect);
  const double minY = CGRectGetMinY(rect);
  CGRect top, bottom, unused;
  CGRectDivide(rect, &top, &unused, CGRectGetMinY(common) - minY, CGRectEdge::MinYEdge);
  CGRectDivide(rect, &unused, &bottom, CGRectGetMaxY(common) - minY, CGRectEdge::MinYEdge);
  keepThin(top);
  keepThin(bottom);
  const CGRect band = CGRectMake(minX, CGRectGetMinY(common), CGRectGetWidth(rect),
                                 CGRectGetHeight(common));
  if (!CGRectIsEmpty(band)) {
    CGRect left, right;
    CGRectDivide(band, &left, &unused, CGRectGetMinX(common) - minX, CGRectEdge::MinXEdge);
    CGRectDivide(band, &unused, &right, CGRectGetMaxX(common) - minX, CGRectEdge::MinXEdge);
    if (!CGRectIsEmpty(left)) pieces.insert(left);
    if (!CGRectIsEmpty(right)) pieces.insert(right);
  }
  return DividedRectangle::make(std::move(pieces));
}

// The cut depends on which half holds the middle of the common part. With rect (0, 0, 400, 800)
// and excluded (0, 500, 400, 300) the middles are 400 and 650, so 300 is cut from the bottom and
// (0, 0, 400, 500) remains.
CGRect remainder(CGRect rect, CGRect excluded) {
  const CGRect common = CGRectIntersection(rect, excluded);
  if (CGRectIsNull(common)) return rect;
  CGRect slice, rest;
  if (CGRectGetMidY(rect) < CGRectGetMidY(common)) {
    CGRectDivide(rect, &slice, &rest, CGRectGetHeight(common), CGRectEdge::MaxYEdge);
  } else {
    CGRectDivide(rect, &slice, &rest, CGRectGetMaxY(common) - CGRectGetMinY(rect),
                 CGRectEdge::MinYEdge);
  }
  return rest;
}

namespace {

// The limits are tested before the cast because converting a double outside the integer range is
// undefined. 2^63 itself no longer fits, hence the comparison with >=.
std::int64_t truncatedComponent(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

std::array<std::int64_t, 4> integerComponents(CGRect rect) {
  return {truncatedComponent(rect.origin.x), truncatedComponent(rect.origin.y),
          truncatedComponent(rect.size.width), truncatedComponent(rect.size.height)};
}

}  // namespace qvx::replay
