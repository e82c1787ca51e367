#include "platform/foundation/values/json_serialization.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace platform {
namespace {

using J = JSONSerialization;

TEST(JSONSerializationTest, RoundTripKeepsEveryKindApart) {
  const std::string text =
      R"({"b":true,"big":18446744073709551615,"f":false,"i":1,"list":[1,1.0,-1,)"
      R"(-9223372036854775808,"s",null,{"x":[]}],"n":null,"r":1.0,"s":"\u00e9\"\\"})";
  auto parsed = J::jsonObjectWithData(text);
  ASSERT_TRUE(parsed) << parsed.error();
  const Value& v = *parsed;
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
  EXPECT_EQ(*written, R"({"b":true,"big":18446744073709551615,"f":false,"i":1,"list":[1,1.0,-1,)"
                      R"(-9223372036854775808,"s",null,{"x":[]}],"n":null,"r":1.0,"s":"é\"\\"})");
  auto again = J::jsonObjectWithData(*written);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, v);
  EXPECT_EQ(again->description(), v.description());
}

TEST(JSONSerializationTest, ParseErrorsAndTopLevel) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "nul", "{\"a\":1} x"}) {
    auto r = J::jsonObjectWithData(bad);
    EXPECT_FALSE(r) << bad;
    EXPECT_FALSE(r.error().empty());
  }
  EXPECT_FALSE(J::jsonObjectWithData("\"text\""));
  EXPECT_FALSE(J::jsonObjectWithData("3"));
  auto fragment = J::jsonObjectWithData("\"text\"", J::Options::FragmentsAllowed);
  ASSERT_TRUE(fragment);
  EXPECT_EQ(*fragment, Value("text"));
  EXPECT_TRUE(J::jsonObjectWithData("[]"));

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
  EXPECT_FALSE(J::isValidJSONObject(Value::array({nan})));
  EXPECT_FALSE(J::isValidJSONObject(Value::dict({{"a", Value::dict({{"b", -inf}})}})));
  EXPECT_FALSE(J::isValidJSONObject(Value::array({Value(Date(1))})));
  EXPECT_FALSE(J::isValidJSONObject(Value::array({Value::data({1})})));
  EXPECT_FALSE(J::isValidJSONObject(Value::array({Value()})));

  EXPECT_FALSE(J::dataWithJSONObject(Value::array({inf})));
  EXPECT_FALSE(J::dataWithJSONObject(Value::dict({{"d", Value(Date(0))}})));
  EXPECT_FALSE(J::dataWithJSONObject(Value(1)));
  auto fragment = J::dataWithJSONObject(Value(1), J::Options::FragmentsAllowed);
  ASSERT_TRUE(fragment);
  EXPECT_EQ(*fragment, "1");
  EXPECT_FALSE(J::dataWithJSONObject(Value::array({"\xff"}))) << "text that is not UTF-8";
}

TEST(JSONSerializationTest, NlohmannBridge) {
  const Value v = Value::dict({{"k", Value::array({true, 2, 2.5})}});
  auto j = J::toNlohmann(v);
  ASSERT_TRUE(j.has_value());
  EXPECT_TRUE((*j)["k"][0].is_boolean());
  EXPECT_TRUE((*j)["k"][1].is_number_integer());
  EXPECT_TRUE((*j)["k"][2].is_number_float());
  EXPECT_EQ(J::fromNlohmann(*j), v);
  EXPECT_FALSE(J::toNlohmann(Value(Date(0))).has_value());
}

}  // namespace
}  // namespace platform
