/*
 * These tests drive JSON text into a Value tree and back, and hold three parts to one another: the
 * parser, the validity check and the writer. Fixed texts pin down which number kind a spelling
 * gives, which inputs are refused and what an error message must contain. Random trees then go
 * through the writer, and its text must equal what nlohmann's own dump gives for the same tree.
 * The bridge to nlohmann is therefore both a subject here and the yardstick for the writer.
 */
#include "platform/foundation/values/json_serialization.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <nlohmann/json.hpp>

namespace platform {
namespace {

using J = JSONSerialization;

TEST(JSONSerializationTest, RoundTripKeepsEveryKindApart) {
  // The keys are already sorted and there is no whitespace, so the written text can be compared
  // with the input almost byte for byte.
  const std::string text =
      R"({"b":true,"big":18446744073709551615,"f":false,"i":1,"list":[1,1.0,-1,)"
      R"(-9223372036854775808,"s",null,{"x":[]}],"n":null,"r":1.0,"s":"\u00e9\"\\"})";
  auto parsed = J::jsonObjectWithData(text);
  ASSERT_TRUE(parsed) << parsed.error();
  const Value& v = *parsed;
  // The spelling picks the kind: 1 is an Int, 1.0 is a Real, and 18446744073709551615 (2^64-1) is
  // past the signed range and so becomes a UInt.
  EXPECT_EQ(v["b"].kind(), Value::Kind::Bool);
  EXPECT_EQ(v["i"].kind(), Value::Kind::Int);
  EXPECT_EQ(v["r"].kind(), Value::Kind::Real);
  EXPECT_EQ(v["big"].kind(), Value::Kind::UInt);
  EXPECT_EQ(v["big"].asUInt64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(v["list"][2].asInt64(), -1);
  EXPECT_EQ(v["list"][3].asInt64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(v["list"][1].isReal());
  EXPECT_TRUE(v["n"].isNull());
  EXPECT_EQ(v["s"], Value("\xc3\xa9\"\\"));

  auto written = J::dataWithJSONObject(v);
  ASSERT_TRUE(written) << written.error();
  // The one difference from the input is that é is written as raw UTF-8 and not as an escape.
  EXPECT_EQ(*written, R"({"b":true,"big":18446744073709551615,"f":false,"i":1,"list":[1,1.0,-1,)"
                      R"(-9223372036854775808,"s",null,{"x":[]}],"n":null,"r":1.0,"s":"é\"\\"})");
  auto again = J::jsonObjectWithData(*written);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, v);
  EXPECT_EQ(again->description(), v.description());
}

TEST(JSONSerializationTest, ParseErrorsAndTopLevel) {
  // In order: nothing at all, an unclosed object, a missing value, a trailing comma, a cut
  // literal, and text after a complete value.
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1} x"}) {
    auto r = J::jsonObjectWithData(bad);
    EXPECT_FALSE(r) << bad;
    EXPECT_FALSE(r.error().empty());
  }
  // By default the top level has to be an array or an object. FragmentsAllowed lifts that rule for
  // a bare string or number.
  EXPECT_FALSE(J::jsonObjectWithData("\"text\""));
  EXPECT_FALSE(J::jsonObjectWithData("3"));
  auto fragment = J::jsonObjectWithData("\"text\"", J::Options::FragmentsAllowed);
  ASSERT_TRUE(fragment);
  EXPECT_EQ(*fragment, Value("text"));
  EXPECT_TRUE(J::jsonObjectWithData("[]"));

  // Brackets alone are enough to exhaust the stack of a recursive parser, so depth must end in an
  // error that names nesting. 500 levels still have to pass, which puts the limit between the two.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto tooDeep = J::jsonObjectWithData(deep);
  EXPECT_FALSE(tooDeep);
  EXPECT_NE(tooDeep.error().find("nested"), std::string::npos);
  const std::string fine = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(J::jsonObjectWithData(fine));
}

TEST(JSONSerializationTest, ValidityAndWriteFailures) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(J::isValidJSONObject(Value::dict({{"a", Value::array({1, nullptr, "x", 2.5})}})));
  EXPECT_FALSE(J::isValidJSONObject(Value("top-level text")));
  // JSON has no form for NaN or the infinities, and one such number at any depth spoils the whole
  // value.
  EXPECT_FALSE(J::isValidJSONObject(Value::array({nan})));
  EXPECT_FALSE(J::isValidJSONObject(Value::dict({{"a", Value::dict({{"b", -inf}})}})));
  EXPECT_FALSE(J::isValidJSONObject(Value::array({Value(Date(1))})));
  EXPECT_FALSE(J::isValidJSONObject(Value::array({Value::data({1})})));
  // A default-constructed Value is refused, while the nullptr element in the first check above is
  // accepted: absent and null are different things here.
  EXPECT_FALSE(J::isValidJSONObject(Value::array({Value()})));

  // The writer reports the same values as errors, so a caller who skips the validity check still
  // gets no output.
  EXPECT_FALSE(J::dataWithJSONObject(Value::array({inf})));
  EXPECT_FALSE(J::dataWithJSONObject(Value::dict({{"d", Value(Date(0))}})));
  EXPECT_FALSE(J::dataWithJSONObject(Value(1)));
  auto fragment = J::dataWithJSONObject(Value(1), J::Options::FragmentsAllowed);
  ASSERT_TRUE(fragment);
  EXPECT_EQ(*fragment, "1");
  EXPECT_FALSE(J::dataWithJSONObject(Value::array({"\xff"}))) << "text that is not UTF-8";
}

TEST(JSONSerializationTest, NulBytesAndLongBadTokensAreRefusedBriefly) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the NUL; a plain literal would end there. The NUL stands
  // after a complete value, inside a string, alone, and between elements. Fragments are allowed so
  // that the refusal can't come from the top-level rule.
  for (const std::string& text : {"[1]\0garbage"s, "{\"a\":\"x\0y\"}"s, "\0"s, "[1,\0 2]"s}) {
    auto r = J::jsonObjectWithData(text, J::Options::FragmentsAllowed);
    ASSERT_FALSE(r) << "NUL at " << text.find('\0');
    EXPECT_NE(r.error().find("NUL"), std::string::npos) << r.error();
  }

  // A bad token of megabytes is quoted as a short excerpt, whatever the parser stopped at.
  const std::string huge(1 << 20, '1');
  // Four ways to stop at a megabyte token: a malformed number, a number too large for a double, a
  // string with a byte that is not UTF-8, and a key that is not closed.
  for (const std::string& text :
       {"[-" + huge + "x]", "[" + huge + "e99999]", "[\"" + huge + "\xff\"]", "{\"" + huge}) {
    auto r = J::jsonObjectWithData(text);
    ASSERT_FALSE(r);
    // The failure message is cut as well, so that a regression does not print a megabyte.
    EXPECT_LT(r.error().size(), 300u) << r.error().substr(0, 300);
    EXPECT_NE(r.error().find("1111..."), std::string::npos) << r.error();
  }
}

TEST(JSONSerializationTest, ValidityAgreesWithWritingForTextThatIsNotUTF8) {
  // Also after and before a run of plain text longer than the writer's eight-byte steps, and
  // after a valid multi-byte character.
  std::vector<std::string> bad;
  // FF occurs nowhere in UTF-8, C0 80 is an overlong NUL, ED A0 80 encodes a surrogate, and E2 82
  // lacks the last byte of a three-byte character.
  for (const char* text : {"\xff", "\xc0\x80", "\xed\xa0\x80", "ab\xe2\x82"}) {
    bad.push_back(text);
    // The plain run is 17 bytes, two eight-byte steps and one more, so the bad bytes start just
    // inside a third step.
    bad.push_back(std::string("0123456789abcdefg") + text);
    bad.push_back(std::string(text) + "0123456789abcdefg");
    // The literal is split after \xa9 because the letters "abc" are hex digits and would be read
    // as part of the escape.
    bad.push_back(std::string("0123456789\xc3\xa9" "abc\"def") + text);
  }
  for (const std::string& text : bad) {
    // The bad text sits as an element, deeper in an array, inside a dictionary's array, and as a
    // key at two levels. Keys need the same check as values.
    const Value values[] = {
        Value::array({text}),
        Value::array({1, Value::array({"ok", text})}),
        Value::dict({{"k", Value::array({text})}}),
        Value::dict({{text, 1}}),
        Value::dict({{"k", Value::dict({{text, "v"}})}}),
    };
    for (const Value& value : values) {
      EXPECT_FALSE(J::isValidJSONObject(value)) << value.description();
      auto written = J::dataWithJSONObject(value);
      ASSERT_FALSE(written);
      EXPECT_NE(written.error().find("UTF-8"), std::string::npos) << written.error();
      // The bridge refuses it too, rather than handing out a value whose dump() throws.
      EXPECT_FALSE(J::toNlohmann(value).has_value());
    }
  }
  const Value good = Value::dict({{"\xc3\xa9", Value::array({"\xf0\x9f\x98\x80"})}});
  EXPECT_TRUE(J::isValidJSONObject(good));
  EXPECT_TRUE(J::dataWithJSONObject(good));
  ASSERT_TRUE(J::toNlohmann(good).has_value());
  EXPECT_NO_THROW(J::toNlohmann(good)->dump());
}

// A random value of any kind JSON holds, nested up to `depth` levels: numbers across the whole
// range (whole, tiny and huge reals, negative zero), text with escapes, controls and multi-byte
// characters.
Value randomJSONValue(std::mt19937_64& rng, int depth) {
  // At depth 0 only the six scalar kinds can be drawn, which is what ends the recursion.
  const int kinds = depth > 0 ? 8 : 6;
  switch (rng() % kinds) {
    case 0:
      return Value::null();
    case 1:
      return rng() % 2 == 0;
    case 2:
      return static_cast<std::int64_t>(rng());
    case 3:
      // Setting the top bit gives at least 2^63, which an Int cannot hold, so the value stays a
      // UInt.
      return static_cast<std::uint64_t>(rng() | (1ULL << 63));
    case 4: {
      // The picks include negative zero, the smallest positive double (5e-324), powers of ten
      // where printed forms tend to switch to exponents, and a whole number above 2^53 that a
      // double rounds to 123456789012345680.
      const double picks[] = {0.0, -0.0, 1.0, 1e15, 1e16, 1e17, 1e-4, 1e-5, 123456789012345678.0,
                              0.1, 2.5, -1e300, 5e-324};
      if (rng() % 2 == 0) return picks[rng() % std::size(picks)];
      std::uint64_t bits = rng();
      double real;
      std::memcpy(&real, &bits, sizeof real);
      // Random bits can spell NaN or an infinity. The writer refuses those, which would fail the
      // caller's assertion, so 1.5 takes their place.
      return std::isfinite(real) ? real : 1.5;
    }
    case 5: {
      const char* pieces[] = {"a", "\"", "\\", "/", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9",
                              "\xe2\x82\xac", "\xf0\x9f\x98\x80", " ", "\t", "\b\f\r"};
      std::string text;
      // Up to 23 pieces: escapes fall at every offset of the writer's eight-byte steps.
      for (std::size_t n = rng() % 24; n > 0; --n) text += pieces[rng() % std::size(pieces)];
      return text;
    }
    case 6: {
      ValueArray items;
      for (std::size_t n = rng() % 4; n > 0; --n) items.push_back(randomJSONValue(rng, depth - 1));
      return items;
    }
    default: {
      ValueDict entries;
      for (std::size_t n = rng() % 4; n > 0; --n) {
        // Keys with escapes and multi-byte characters, and plain ones.
        const Value text = randomJSONValue(rng, 0);
        const std::string key = text.isString() ? *text.asString() : "k" + std::to_string(rng() % 50);
        entries[key] = randomJSONValue(rng, depth - 1);
      }
      return entries;
    }
  }
}

TEST(JSONSerializationTest, WritesWhatTheTreeWriterWrites) {
  // The seed is fixed, so a failing value comes up again on the next run.
  std::mt19937_64 rng(20261214);
  for (int i = 0; i < 3000; ++i) {
    ValueDict top;
    for (int k = 0; k < 4; ++k) top["k" + std::to_string(k)] = randomJSONValue(rng, 3);
    const Value value(top);
    const auto written = J::dataWithJSONObject(value);
    ASSERT_TRUE(written) << written.error();
    // nlohmann's default object keeps its keys sorted and dump() adds no whitespace, so the writer
    // has to match key order, escapes and number forms exactly.
    ASSERT_EQ(*written, J::toNlohmann(value)->dump()) << value.description();
  }
  // Whole reals keep their fraction, so they read back as reals; "/" stays as it is.
  EXPECT_EQ(*J::dataWithJSONObject(Value::dict({{"a/b", 1500.0}, {"n", -0.0}})),
            "{\"a/b\":1500.0,\"n\":-0.0}");
  EXPECT_TRUE(J::jsonObjectWithData("{\"a\":1500.0}")->find("a")->isReal());
}

TEST(JSONSerializationTest, NlohmannBridge) {
  const Value v = Value::dict({{"k", Value::array({true, 2, 2.5})}});
  auto j = J::toNlohmann(v);
  ASSERT_TRUE(j.has_value());
  EXPECT_TRUE((*j)["k"][0].is_boolean());
  EXPECT_TRUE((*j)["k"][1].is_number_integer());
  EXPECT_TRUE((*j)["k"][2].is_number_float());
  // Equality keeps the kinds apart, so the trip back must restore the Bool, the Int and the Real
  // as they were.
  EXPECT_EQ(J::fromNlohmann(*j), v);
  EXPECT_FALSE(J::toNlohmann(Value(Date(0))).has_value());
}

}  // namespace
}  // namespace platform
