/*
 * These tests fix how loosely typed data is read as a number and how numbers of different kinds
 * compare. Reading does not fail: text gives its leading number, values beyond the range go to the
 * nearest limit, and whatever has no number gives 0. Comparison goes by numeric value across
 * bools, integers and reals, and reaches into arrays and dictionaries, unlike the value type's own
 * equality.
 */
#include "platform/foundation/values/number_reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace platform {
namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kI32Min = std::numeric_limits<std::int32_t>::min();

TEST(NumberReadingTest, LeadingIntegersOfText) {
  struct Case {
    const char* text;
    std::int32_t asInt;
    std::int64_t asLongLong;
  };
  // Blanks and one sign may come first, then digits up to the first other character, so "0x1F"
  // gives 0 and "- 5" stops at the space. 2147483648 is one past the 32-bit limit: the int reading
  // clamps while the 64-bit one is exact.
  const Case cases[] = {
      {"60", 60, 60},
      {"  \t\n-42abc", -42, -42},
      {"+7", 7, 7},
      {"50.5", 50, 50},
      {"", 0, 0},
      {"abc12", 0, 0},
      {"- 5", 0, 0},
      {"2147483648", kI32Max, 2147483648LL},
      {"-2147483649", kI32Min, -2147483649LL},
      {"-2147483648", kI32Min, -2147483648LL},
      {"9223372036854775807", kI32Max, kI64Max},
      {"99999999999999999999999", kI32Max, kI64Max},
      {"-9223372036854775808", kI32Min, kI64Min},
      {"-99999999999999999999999", kI32Min, kI64Min},
      {"0x1F", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(intValue(std::string_view(c.text)), c.asInt);
    EXPECT_EQ(longLongValue(std::string_view(c.text)), c.asLongLong);
  }
}

TEST(NumberReadingTest, LeadingRealsOfText) {
  struct Case {
    const char* text;
    double expected;
  };
  // An exponent counts only with digits after it, so "1e" is 1. Words such as "nan" and hex forms
  // give 0, although strtod would accept them.
  const Case cases[] = {
      {"1234.5", 1234.5}, {" -0.25x", -0.25}, {".5", 0.5},   {"5.", 5.0},
      {"1e3", 1000.0},    {"1e", 1.0},        {"2E-2", 0.02}, {"", 0.0},
      {".", 0.0},         {"nan", 0.0},       {"inf", 0.0},  {"0x10", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(doubleValue(std::string_view(c.text)), c.expected);
  }
  EXPECT_TRUE(std::isinf(doubleValue(std::string_view("1e999"))));
}

TEST(NumberReadingTest, ReadingsOfValues) {
  EXPECT_EQ(intValue(Value(true)), 1);
  // Reals are cut toward zero, so -3.9 gives -3 and not -4.
  EXPECT_EQ(intValue(Value(-3.9)), -3);
  EXPECT_EQ(intValue(Value(1e300)), kI32Max);
  EXPECT_EQ(intValue(Value(std::nan(""))), 0);
  EXPECT_EQ(intValue(Value(std::int64_t{1} << 40)), kI32Max);
  EXPECT_EQ(intValue(Value(-(std::int64_t{1} << 40))), kI32Min);
  EXPECT_EQ(longLongValue(Value(std::numeric_limits<std::uint64_t>::max())), kI64Max);
  EXPECT_EQ(longLongValue(Value(-1e300)), kI64Min);
  EXPECT_EQ(longLongValue(Value("  12kb")), 12);
  EXPECT_EQ(doubleValue(Value("50.5")), 50.5);
  EXPECT_EQ(doubleValue(Value(7)), 7.0);
  EXPECT_EQ(intValue(Value()), 0);
  EXPECT_EQ(intValue(Value::null()), 0);
  EXPECT_EQ(intValue(Value::array({Value(5)})), 0);
}

TEST(NumberReadingTest, NumbersAreEqualAcrossKinds) {
  // 2^53 + 1 is the first whole number a double cannot hold. Comparing through double would round
  // it to 2^53 and call the two equal.
  const std::uint64_t big = (std::uint64_t{1} << 53) + 1;
  struct Case {
    Value a, b;
    bool equal;
  };
  // The pair -1 and 2^64-1 has the same bits, so a comparison that casts to unsigned would get it
  // wrong.
  const Case cases[] = {
      {1, 1.0, true},
      {true, 1, true},
      {true, 1.0, true},
      {false, 0.0, true},
      {0, -0.0, true},
      {2, true, false},
      {1, 1.5, false},
      {-1, std::numeric_limits<std::uint64_t>::max(), false},
      {big, static_cast<double>(big), false},  // the real is 2^53, one less
      {std::uint64_t{1} << 63, 9223372036854775808.0, true},
      {kI64Min, -9223372036854775808.0, true},
      {std::nan(""), std::nan(""), false},
      {"1", 1, false},
      {"a", "a", true},
      {Value::array({1, "x"}), Value::array({1.0, "x"}), true},
      {Value::dict({{"k", 1}}), Value::dict({{"k", true}}), true},
      {Value::dict({{"k", 1}}), Value::dict({{"j", 1}}), false},
      {Value::null(), Value(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.description() + " vs " + c.b.description());
    EXPECT_EQ(numericallyEqual(c.a, c.b), c.equal);
    EXPECT_EQ(numericallyEqual(c.b, c.a), c.equal);
  }
  // The value type's own equality keeps the kinds apart.
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(true), Value(1));
}

}  // namespace
}  // namespace platform
