/*
 * Checks how texts and Value objects read as booleans. Each text goes through the direct overload
 * and again wrapped in a Value, and both have to agree. Other kinds of Value follow: numbers are
 * true unless zero, while an empty Value, null and an array are false, even an array holding 1.
 */
#include "platform/foundation/values/boolean_reading.h"

#include <gtest/gtest.h>

#include <limits>

namespace platform {
namespace {

TEST(BooleanReadingTest, TextsReadLikeThePlatform) {
  const struct {
    // Leading blanks, one sign and zeros are passed over, and the next character decides: "  +007"
    // reaches 7 and is true, "++1" stops at the second sign and " 0 1" at the inner blank, so both
    // are false.
    const char* text;
    bool expected;
  } cases[] = {
      {"Yes", true},     {"yes", true},   {"t", true},      {"TRUE", true},  {"  +007", true},
      {"\t\n-1", true},  {"0009x", true}, {"-0", false},    {"00", false},   {"", false},
      {"no", false},     {"false", false}, {"++1", false},  {"x1", false},   {" 0 1", false},
      {"-", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(boolValue(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(boolValue(Value(c.text)), c.expected) << '"' << c.text << '"';
  }
}

TEST(BooleanReadingTest, NumbersAreTrueWhenNotZeroAndOtherKindsFalse) {
  EXPECT_TRUE(boolValue(Value(true)));
  EXPECT_FALSE(boolValue(Value(false)));
  EXPECT_TRUE(boolValue(Value(-3)));
  EXPECT_TRUE(boolValue(Value(std::numeric_limits<std::uint64_t>::max())));
  // Guards against cutting to an integer first, which would turn 0.25 into 0.
  EXPECT_TRUE(boolValue(Value(0.25)));
  EXPECT_FALSE(boolValue(Value(0)));
  EXPECT_FALSE(boolValue(Value(0.0)));
  EXPECT_FALSE(boolValue(Value()));
  EXPECT_FALSE(boolValue(Value::null()));
  EXPECT_FALSE(boolValue(Value::array({Value(1)})));
}

}  // namespace
}  // namespace platform
