/*
 * Reads numbers out of text and Value objects and compares values by numeric worth. Integer
 * readings share one pair of helpers that take the target type's bounds, so the 32-bit and 64-bit
 * forms differ only in the limits they pass. A Value is first sorted by kind, and a string inside
 * it then takes the same path as plain text. Equality turns each number into a sign and magnitude
 * or a real, which lets integers be compared without passing through double.
 */
#include "platform/foundation/values/number_reading.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace platform {
namespace {

// Unlike std::isspace, this does not depend on the locale and accepts negative char values, which
// bytes outside ASCII can be.
bool isBlank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

std::size_t skipBlanks(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  return i;
}

// Saturating leading integer reading within [lo, hi].
std::int64_t leadingInteger(std::string_view text, std::int64_t lo, std::int64_t hi) noexcept {
  // At most one sign is taken, directly before the digits: "+-5" and "- 5" both read 0 because the
  // digit loop stops at once.
  std::size_t i = skipBlanks(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Accumulate the magnitude toward the bound of the sign, stopping there.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(lo + 1)) + 1
                                       : static_cast<std::uint64_t>(hi);
  std::uint64_t magnitude = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tests for overflow before multiplying. With limit 2147483647 and magnitude 214748364, digit
    // 7 passes since (limit - 7) / 10 is 214748364, while digit 8 gives 214748363 and saturates.
    // The subtraction cannot wrap, as both callers' limits are far above 9.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // The lower bound must be returned before the negation below: for 64 bits its magnitude is 2^63,
  // which does not fit in int64_t.
  if (magnitude == limit) return lo;
  return -static_cast<std::int64_t>(magnitude);
}

// NaN is handled first because it fails both bound comparisons and would reach the cast, which is
// undefined for it. The bounds are inclusive because INT64_MAX as a double rounds up to 2^63; a
// real of exactly 2^63 must return hi instead of being cast.
std::int64_t saturatedReal(double d, std::int64_t lo, std::int64_t hi) noexcept {
  if (std::isnan(d)) return 0;
  d = std::trunc(d);
  if (d <= static_cast<double>(lo)) return lo;
  if (d >= static_cast<double>(hi)) return hi;
  return static_cast<std::int64_t>(d);
}

std::int64_t integerOf(const Value& value, std::int64_t lo, std::int64_t hi) noexcept {
  switch (value.kind()) {
    case Value::Kind::Bool:
      return *value.asBool() ? 1 : 0;
    case Value::Kind::Int: {
      const std::int64_t n = *value.asInt64();
      return n < lo ? lo : (n > hi ? hi : n);
    }
    case Value::Kind::UInt: {
      const std::uint64_t n = *value.asUInt64();
      // Compared as unsigned, since a value above INT64_MAX would turn negative if cast first.
      // Both callers pass a positive hi, so casting the bound keeps its value.
      return n > static_cast<std::uint64_t>(hi) ? hi : static_cast<std::int64_t>(n);
    }
    case Value::Kind::Real:
      return saturatedReal(*value.asDouble(), lo, hi);
    case Value::Kind::String:
      return leadingInteger(*value.stringPtr(), lo, hi);
    default:
      return 0;
  }
}

// A number as a comparable triple: exact integers stay integers, reals stay reals.
struct Numeric {
  // When isReal is true only real has meaning; otherwise only negative and magnitude do.
  bool isReal;
  bool negative;
  std::uint64_t magnitude;
  double real;
};

Numeric numericOf(const Value& v) noexcept {
  if (v.isBool()) return {false, false, *v.asBool() ? 1u : 0u, 0};
  if (v.isUnsigned()) return {false, false, *v.asUInt64(), 0};
  if (v.isInteger()) {
    const std::int64_t n = *v.asInt64();
    // Adding 1 before negating keeps INT64_MIN in range: -(n + 1) is INT64_MAX, and the final
    // unsigned + 1 gives 2^63. For -5 the steps are 4, then 5.
    const std::uint64_t m =
        n < 0 ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
    return {false, n < 0, m, 0};
  }
  return {true, false, 0, *v.asDouble()};
}

// Converts the real to an integer, not the reverse, to stay exact: 9007199254740993 differs from
// 9007199254740992.0 here, though as a double it would round to the same value. Infinity passes
// the trunc test and is stopped by the 2^64 bound, which also keeps the cast defined.
bool integerEqualsReal(const Numeric& integer, double real) noexcept {
  if (std::isnan(real) || std::trunc(real) != real) return false;
  if ((real < 0) != integer.negative && real != 0) return false;
  const double magnitude = std::fabs(real);
  // 2^64 and beyond cannot equal any 64-bit magnitude.
  if (magnitude >= 18446744073709551616.0) return false;
  return static_cast<std::uint64_t>(magnitude) == integer.magnitude &&
         (integer.magnitude != 0 || real == 0);
}

}  // namespace

std::int32_t intValue(std::string_view text) noexcept {
  return static_cast<std::int32_t>(leadingInteger(text, std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()));
}

std::int64_t longLongValue(std::string_view text) noexcept {
  return leadingInteger(text, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max());
}

double doubleValue(std::string_view text) noexcept {
  std::size_t i = skipBlanks(text);
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  // Counts digits on both sides of the point, so ".5" and "5." are numbers, but "." or a lone sign
  // is not.
  if (digits == 0) return 0.0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    // The exponent is taken only if a digit follows it; "2e+" leaves i before the "e" and reads 2.
    if (j < text.size() && isDigit(text[j])) {
      while (j < text.size() && isDigit(text[j])) ++j;
      i = j;
    }
  }
  // Only the checked decimal form reaches strtod (no hex, "inf" or "nan" forms).
  const std::string number(text.substr(start, i - start));
  return std::strtod(number.c_str(), nullptr);
}

std::int32_t intValue(const Value& value) noexcept {
  return static_cast<std::int32_t>(integerOf(value, std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max()));
}

std::int64_t longLongValue(const Value& value) noexcept {
  return integerOf(value, std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::int64_t>::max());
}

double doubleValue(const Value& value) noexcept {
  switch (value.kind()) {
    case Value::Kind::Bool:
      return *value.asBool() ? 1.0 : 0.0;
    case Value::Kind::Int:
    case Value::Kind::UInt:
    case Value::Kind::Real:
      return *value.asDouble();
    case Value::Kind::String:
      return doubleValue(*value.stringPtr());
    default:
      return 0.0;
  }
}

// Text never equals a number here: "1" and 1 fall through to the plain comparison at the end. Two
// NaN reals are unequal, so an array holding NaN is not equal even to itself.
bool numericallyEqual(const Value& a, const Value& b) noexcept {
  if (a.isNumber() && b.isNumber()) {
    const Numeric x = numericOf(a);
    const Numeric y = numericOf(b);
    if (x.isReal && y.isReal) return x.real == y.real;
    if (x.isReal) return integerEqualsReal(y, x.real);
    if (y.isReal) return integerEqualsReal(x, y.real);
    return x.magnitude == y.magnitude && (x.negative == y.negative || x.magnitude == 0);
  }
  if (a.isArray() && b.isArray()) {
    const ValueArray& x = *a.arrayPtr();
    const ValueArray& y = *b.arrayPtr();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!numericallyEqual(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.isDict() && b.isDict()) {
    const ValueDict& x = *a.dictPtr();
    const ValueDict& y = *b.dictPtr();
    if (x.size() != y.size()) return false;
    // Walks both dictionaries in step, which relies on equal key sets iterating in the same order.
    // The size check above keeps j from running past its end.
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
      if (i->first != j->first || !numericallyEqual(i->second, j->second)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace platform
