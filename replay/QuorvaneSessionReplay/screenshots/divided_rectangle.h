#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "platform/uikit/cg_geometry.h"
#include "platform/uikit/ui_graphics.h"

namespace qvx::replay {

using platform::CGRect;

// Rectangle identity for sets: the hash reads the minimum and maximum edges (negative zero
// hashes like zero); equality is the rectangle functions' equality.
struct RectHash {
  std::size_t operator()(const CGRect& rect) const noexcept;
};
struct RectEqual {
  bool operator()(const CGRect& a, const CGRect& b) const noexcept {
    return platform::CGRectEqualToRect(a, b);
  }
};
using RectSet = std::unordered_set<CGRect, RectHash, RectEqual>;

// The colour of a mask that has none of its own, and of the parts of masked views that the
// capture walks cover: black.
std::shared_ptr<platform::UIColor> defaultMaskingColor();

// An area of the window as a set of rectangles (pieces may overlap and may be empty), painted in
// `maskingColor` (none: defaultMaskingColor()). Shared by reference: a registered controller's
// area is handed out as the same object.
class DividedRectangle {
 public:
  DividedRectangle() = default;
  explicit DividedRectangle(RectSet rectangles,
                            std::shared_ptr<platform::UIColor> maskingColor = nullptr)
      : rectangles(std::move(rectangles)), maskingColor(std::move(maskingColor)) {}

  static std::shared_ptr<DividedRectangle> make(RectSet rectangles = {}) {
    return std::make_shared<DividedRectangle>(std::move(rectangles));
  }

  // True when every rectangle is empty, also when there are none.
  bool isEmpty() const;
  // The union of all rectangles; the zero rectangle when there are none.
  CGRect boundingRect() const;
  // This area minus `other`, pair by pair: each rectangle of `other` is taken out of each of ours
  // on its own and the pieces are united, so a rectangle that misses one of `other`'s comes
  // through whole. Taking away an area without rectangles leaves this area as it is.
  std::shared_ptr<DividedRectangle> subtracting(const DividedRectangle& other) const;

  RectSet rectangles;
  std::shared_ptr<platform::UIColor> maskingColor;
};

// `rect` minus `cover`: up to four pieces, above, below, left and right of their common part
// (`rect` alone when they do not meet). Pieces above and below 0.001 or less high or wide are
// dropped.
std::shared_ptr<DividedRectangle> dividedRectangle(CGRect rect, CGRect cover);

// The part of `rect` above or below `excluded` (the keyboard): `rect` itself when they do not
// meet.
CGRect remainder(CGRect rect, CGRect excluded);

// x, y, width and height truncated toward zero, as stored (not standardised). NaN gives 0 and
// values beyond the 64-bit range saturate.
std::array<std::int64_t, 4> integerComponents(CGRect rect);

}  // namespace qvx::replay
