/*
 * Checks the rectangle functions against tables of inputs and expected results. The cases centre
 * on rectangles that are easy to get wrong: null, infinite, empty, and those with a negative width
 * or height, which describe the same area as their standardised form. Union, intersection,
 * division and point containment are each tried with such input as well as with plain rectangles.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/uikit/cg_geometry.h"

namespace platform::testing {
namespace {

std::string text(CGRect r) {
  return "(" + std::to_string(r.origin.x) + ", " + std::to_string(r.origin.y) + ", " +
         std::to_string(r.size.width) + ", " + std::to_string(r.size.height) + ")";
}

const CGRect kSquare = CGRectMake(0, 0, 100, 100);

TEST(CGGeometryTest, PredicatesAndEdges) {
  struct Case {
    const char* name;
    CGRect rect;
    bool null, empty, infinite;
    double minX, midX, maxX, minY, midY, maxY;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A negative size reaches back from the origin: x = 10 with width -10 spans 0 to 10, with its
  // middle at 5. Such a rectangle isn't empty, whereas a zero width or height is enough to make
  // one empty. The null rectangle is empty too, with its edges at infinity.
  const Case cases[] = {
      {"null", CGRectNull, true, true, false, inf, inf, inf, inf, inf, inf},
      {"zero", CGRectZero, false, true, false, 0, 0, 0, 0, 0, 0},
      {"plain", CGRectMake(10, 20, 30, 40), false, false, false, 10, 25, 40, 20, 40, 60},
      {"negative width", CGRectMake(10, 20, -10, 40), false, false, false, 0, 5, 10, 20, 40, 60},
      {"negative height", CGRectMake(0, 10, 4, -10), false, false, false, 0, 2, 4, 0, 5, 10},
      {"zero width", CGRectMake(5, 5, 0, 10), false, true, false, 5, 5, 5, 5, 10, 15},
      {"zero height", CGRectMake(5, 5, 10, 0), false, true, false, 5, 10, 15, 5, 5, 5},
      {"infinite", CGRectInfinite, false, false, true, CGRectInfinite.origin.x, 0,
       -CGRectInfinite.origin.x, CGRectInfinite.origin.y, 0, -CGRectInfinite.origin.y},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CGRectIsNull(c.rect), c.null);
    EXPECT_EQ(CGRectIsEmpty(c.rect), c.empty);
    EXPECT_EQ(CGRectIsInfinite(c.rect), c.infinite);
    EXPECT_DOUBLE_EQ(CGRectGetMinX(c.rect), c.minX);
    EXPECT_DOUBLE_EQ(CGRectGetMaxX(c.rect), c.maxX);
    EXPECT_DOUBLE_EQ(CGRectGetMinY(c.rect), c.minY);
    EXPECT_DOUBLE_EQ(CGRectGetMaxY(c.rect), c.maxY);
    // The midpoints listed for the null and infinite rows are not compared.
    if (!c.null && !c.infinite) {
      EXPECT_DOUBLE_EQ(CGRectGetMidX(c.rect), c.midX);
      EXPECT_DOUBLE_EQ(CGRectGetMidY(c.rect), c.midY);
    }
  }
  // 10 - 5 = 5 and 10 - 6 = 4 become the origin, and the size turns positive.
  EXPECT_EQ(CGRectStandardize(CGRectMake(10, 10, -5, -6)), CGRectMake(5, 4, 5, 6));
  EXPECT_TRUE(CGRectIsNull(CGRectStandardize(CGRectNull)));
  EXPECT_TRUE(CGRectEqualToRect(CGRectMake(10, 10, -5, -6), CGRectMake(5, 4, 5, 6)));
  EXPECT_TRUE(CGRectEqualToRect(CGRectNull, CGRectNull));
  // Both are empty, but null is no rectangle at all while zero is one at the origin.
  EXPECT_FALSE(CGRectEqualToRect(CGRectNull, CGRectZero));
  EXPECT_TRUE(CGRectEqualToRect(CGRectMake(-0.0, 0, 1, 1), CGRectMake(0, 0, 1, 1)));
}

TEST(CGGeometryTest, UnionAndIntersection) {
  struct Case {
    const char* name;
    CGRect a, b, unionRect, intersection;
  };
  // Sharing only an edge or a corner gives a null intersection. A zero-sized rectangle still
  // counts by its position: joined with (100, 100, 50, 20), the one at the origin stretches the
  // union to (0, 0, 150, 120). In the negative case the first rectangle spans 50 to 100 and the
  // second 25 to 75, so the union spans 25 to 100 and the overlap 50 to 75.
  const Case cases[] = {
      {"overlap", kSquare, CGRectMake(50, 50, 100, 100), CGRectMake(0, 0, 150, 150),
       CGRectMake(50, 50, 50, 50)},
      {"inside", kSquare, CGRectMake(25, 25, 50, 50), kSquare, CGRectMake(25, 25, 50, 50)},
      {"disjoint", kSquare, CGRectMake(200, 200, 10, 10), CGRectMake(0, 0, 210, 210), CGRectNull},
      {"touching edge", kSquare, CGRectMake(100, 0, 50, 100), CGRectMake(0, 0, 150, 100),
       CGRectNull},
      {"touching corner", kSquare, CGRectMake(100, 100, 5, 5), CGRectMake(0, 0, 105, 105),
       CGRectNull},
      {"null operand", kSquare, CGRectNull, kSquare, CGRectNull},
      {"null first", CGRectNull, kSquare, kSquare, CGRectNull},
      {"zero counts in union", CGRectMake(100, 100, 50, 20), CGRectZero,
       CGRectMake(0, 0, 150, 120), CGRectNull},
      {"negative size", CGRectMake(100, 100, -50, -50), CGRectMake(25, 25, 50, 50),
       CGRectMake(25, 25, 75, 75), CGRectMake(50, 50, 25, 25)},
      {"infinite", CGRectInfinite, CGRectMake(1, 2, 3, 4), CGRectInfinite, CGRectMake(1, 2, 3, 4)},
      {"empty inside", CGRectMake(5, 5, 0, 0), kSquare, kSquare, CGRectMake(5, 5, 0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(CGRectEqualToRect(CGRectUnion(c.a, c.b), c.unionRect))
        << text(CGRectUnion(c.a, c.b));
    EXPECT_TRUE(CGRectEqualToRect(CGRectIntersection(c.a, c.b), c.intersection))
        << text(CGRectIntersection(c.a, c.b));
    // Intersecting means that the intersection isn't null, even if it is empty: the point-sized
    // rectangle inside the square does intersect it.
    EXPECT_EQ(CGRectIntersectsRect(c.a, c.b), !CGRectIsNull(c.intersection));
    // Swapping the operands must not change the intersection.
    EXPECT_TRUE(CGRectEqualToRect(CGRectIntersection(c.b, c.a), c.intersection));
  }
  EXPECT_TRUE(CGRectIsNull(CGRectUnion(CGRectNull, CGRectNull)));
}

TEST(CGGeometryTest, DivideOnEveryEdge) {
  struct Case {
    CGRectEdge edge;
    double amount;
    CGRect slice, remainder;
  };
  const CGRect r = CGRectMake(10, 20, 100, 50);
  // The slice is cut from the named edge and the remainder keeps the rest: 30 off the right edge
  // at 110 starts the slice at 80. An amount larger than the rectangle takes it whole and leaves a
  // remainder of no height at the far edge, y = 70. A negative amount acts as 0, giving a slice of
  // no width.
  const Case cases[] = {
      {CGRectEdge::MinXEdge, 30, CGRectMake(10, 20, 30, 50), CGRectMake(40, 20, 70, 50)},
      {CGRectEdge::MaxXEdge, 30, CGRectMake(80, 20, 30, 50), CGRectMake(10, 20, 70, 50)},
      {CGRectEdge::MinYEdge, 10, CGRectMake(10, 20, 100, 10), CGRectMake(10, 30, 100, 40)},
      {CGRectEdge::MaxYEdge, 10, CGRectMake(10, 60, 100, 10), CGRectMake(10, 20, 100, 40)},
      {CGRectEdge::MinYEdge, 500, r, CGRectMake(10, 70, 100, 0)},
      {CGRectEdge::MinXEdge, -5, CGRectMake(10, 20, 0, 50), r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.edge));
    CGRect slice, remainder;
    CGRectDivide(r, &slice, &remainder, c.amount, c.edge);
    EXPECT_EQ(slice, c.slice) << text(slice);
    EXPECT_EQ(remainder, c.remainder) << text(remainder);
  }
  CGRect slice, remainder;
  // This spans 10 to 110, the same area as the rectangle above, so the slice must match the first
  // row of the table.
  CGRectDivide(CGRectMake(110, 20, -100, 50), &slice, &remainder, 30, CGRectEdge::MinXEdge);
  EXPECT_EQ(slice, CGRectMake(10, 20, 30, 50));
  // Both outputs still hold the previous results, so the call has to overwrite them with null.
  CGRectDivide(CGRectNull, &slice, &remainder, 30, CGRectEdge::MinXEdge);
  EXPECT_TRUE(CGRectIsNull(slice));
  EXPECT_TRUE(CGRectIsNull(remainder));
}

TEST(CGGeometryTest, ContainsPointTakesMinimumEdgesOnly) {
  EXPECT_TRUE(CGRectContainsPoint(kSquare, {0, 0}));
  // Just short of the maximum edge is inside, while 100 itself is outside, so two rectangles side
  // by side never both contain a point on their shared edge.
  EXPECT_TRUE(CGRectContainsPoint(kSquare, {99.999, 50}));
  EXPECT_FALSE(CGRectContainsPoint(kSquare, {100, 50}));
  EXPECT_FALSE(CGRectContainsPoint(kSquare, {50, 100}));
  EXPECT_FALSE(CGRectContainsPoint(kSquare, {-0.001, 50}));
  // Standardised, this covers 0 to 100, which puts the origin on its minimum edges.
  EXPECT_TRUE(CGRectContainsPoint(CGRectMake(100, 100, -100, -100), {0, 0}));
  EXPECT_FALSE(CGRectContainsPoint(CGRectNull, {0, 0}));
  // With no size, the minimum edge is also the maximum edge, so not even its own origin is inside.
  EXPECT_FALSE(CGRectContainsPoint(CGRectZero, {0, 0}));
}

}  // namespace
}  // namespace platform::testing
