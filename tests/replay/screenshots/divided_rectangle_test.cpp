/*
 * Checks how one rectangle, or a set of them, is cut out of another and what is left. The single
 * cut, dividedRectangle, is pinned with a table of covers over one 100 by 100 square; subtracting
 * is then tested on whole sets, and the bounds, the keyboard remainder and the conversion to
 * integers follow. Results are compared as a RectSet, so the order of the pieces does not matter
 * and equal pieces count once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "replay/QuorvaneSessionReplay/screenshots/divided_rectangle.h"

namespace qvx::replay {
namespace divided_rectangle_test {

using platform::CGRectMake;
using platform::CGRectNull;
using platform::CGRectZero;

const CGRect kSquare = CGRectMake(0, 0, 100, 100);

std::string describe(const RectSet& set) {
  std::string out = "{";
  for (const auto& r : set) {
    out += " (" + std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + "," +
           std::to_string(r.size.width) + "," + std::to_string(r.size.height) + ")";
  }
  return out + " }";
}

TEST(DividedRectangleTest, OneRectangleMinusAnother) {
  struct Case {
    const char* name;
    CGRect cover;
    RectSet expected;
  };
  // A hole leaves up to four strips: top and bottom take the full width, left and right just the
  // height of the hole. For (25,25,50,50) that is 100x25 above and below and 25x50 on either side.
  // Strips 0.0005 high vanish while strips 0.0005 wide are kept, so the two directions must not be
  // treated alike.
  const Case cases[] = {
      {"hole in the middle", CGRectMake(25, 25, 50, 50),
       {CGRectMake(0, 0, 100, 25), CGRectMake(0, 75, 100, 25), CGRectMake(0, 25, 25, 50),
        CGRectMake(75, 25, 25, 50)}},
      {"disjoint", CGRectMake(200, 200, 10, 10), {kSquare}},
      {"covering", CGRectMake(-10, -10, 200, 200), {}},
      {"touching edge", CGRectMake(100, 0, 10, 100), {kSquare}},
      {"thin top and bottom are dropped", CGRectMake(0, 0.0005, 100, 99.999), {}},
      {"thin left and right stay", CGRectMake(0.0005, 0, 99.999, 100),
       {CGRectMake(0, 0, 0.0005, 100), CGRectMake(99.9995, 0, 100 - 99.9995, 100)}},
      {"banner over the top half", CGRectMake(-10, -10, 200, 60), {CGRectMake(0, 50, 100, 50)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = dividedRectangle(kSquare, c.cover);
    EXPECT_EQ(result->rectangles, c.expected) << describe(result->rectangles);
    EXPECT_EQ(result->maskingColor, nullptr);
  }
}

TEST(DividedRectangleTest, AreaMinusAreaWorksPairByPairAndNothingLeavesItWhole) {
  const DividedRectangle square({kSquare});
  // The first piece cuts off the left half and gives (50,0,50,100); the second lies far away and
  // gives the whole square, so the result holds both and overlaps itself.
  const DividedRectangle two({CGRectMake(0, 0, 50, 100), CGRectMake(500, 500, 10, 10)});
  EXPECT_EQ(square.subtracting(two)->rectangles,
            (RectSet{CGRectMake(50, 0, 50, 100), kSquare}));
  EXPECT_EQ(square.subtracting(DividedRectangle{})->rectangles, RectSet{kSquare});
  EXPECT_EQ(square.subtracting(DividedRectangle({CGRectMake(0, 0, 50, 100)}))->rectangles,
            RectSet{CGRectMake(50, 0, 50, 100)});
  // A new object each time, the receiver unchanged.
  auto copy = square.subtracting(DividedRectangle{});
  copy->rectangles.clear();
  EXPECT_EQ(square.rectangles, RectSet{kSquare});
  EXPECT_TRUE(DividedRectangle{}.subtracting(square)->rectangles.empty());
}

TEST(DividedRectangleTest, EmptinessBoundsAndIdentity) {
  EXPECT_TRUE(DividedRectangle{}.isEmpty());
  EXPECT_TRUE(DividedRectangle({CGRectNull}).isEmpty());
  EXPECT_TRUE(DividedRectangle({CGRectMake(5, 5, 0, 10)}).isEmpty());
  EXPECT_FALSE(DividedRectangle({CGRectNull, CGRectMake(5, 5, 1, 1)}).isEmpty());
  EXPECT_EQ(DividedRectangle{}.boundingRect(), CGRectZero);
  EXPECT_EQ(DividedRectangle({CGRectMake(10, 10, 10, 10), CGRectMake(50, 0, 10, 5)}).boundingRect(),
            CGRectMake(10, 0, 50, 20));
  // A zero rectangle still counts for the bounds: it pulls the corner to (0,0).
  EXPECT_EQ(DividedRectangle({CGRectMake(10, 10, 10, 10), CGRectZero}).boundingRect(),
            CGRectMake(0, 0, 20, 20));

  // Negative zeros and a negative size are other spellings of one rectangle; the set must fold
  // them together.
  RectSet set{CGRectMake(-0.0, 0, 10, 10), CGRectMake(0, -0.0, 10, 10), CGRectMake(0, 0, 10, 10),
              CGRectMake(10, 10, -10, -10)};
  EXPECT_EQ(set.size(), 1u);
}

TEST(DividedRectangleTest, KeyboardRemainder) {
  EXPECT_EQ(remainder(kSquare, CGRectMake(0, 60, 100, 40)), CGRectMake(0, 0, 100, 60));
  EXPECT_EQ(remainder(kSquare, CGRectMake(0, 0, 100, 30)), CGRectMake(0, 30, 100, 70));
  EXPECT_EQ(remainder(kSquare, CGRectMake(0, 200, 10, 10)), kSquare);
}

TEST(DividedRectangleTest, IntegerComponentsTruncateAndSaturate) {
  using Ints = std::array<std::int64_t, 4>;
  EXPECT_EQ(integerComponents(CGRectMake(10.7, -3.2, 99.9, 50.0)), (Ints{10, -3, 99, 50}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto big = std::numeric_limits<std::int64_t>::max();
  const auto small = std::numeric_limits<std::int64_t>::min();
  // NaN becomes 0, and values beyond 64 bits stop at the limits.
  EXPECT_EQ(integerComponents(CGRectMake(nan, 1e300, -1e300, 0)), (Ints{0, big, small, 0}));
  // Not standardised first.
  EXPECT_EQ(integerComponents(CGRectMake(10, 0, -5.5, 1)), (Ints{10, 0, -5, 1}));
}

}  // namespace divided_rectangle_test
}  // namespace qvx::replay
