/*
 * Exercises the conversion of Value trees to XML and binary property lists and back, in memory and
 * through files. One sample tree, full of values that are easily confused or lie at the edge of a
 * range, feeds the round trips, and a shared checker compares what comes back. Other tests look at
 * the XML text itself, at values that must be refused, at checked-in fixtures that both formats
 * must decode alike, and at the errors for missing, broken or too deeply nested input. Results are
 * tested for success before their contents are used in the round trips.
 */
#include "platform/foundation/values/property_list_serialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include "tests/platform/foundation/values/test_paths.h"

namespace platform {
namespace {

using P = PropertyListSerialization;

// The two ends of the integer range: kUMax fits only an unsigned 64-bit integer and kIMin only a
// signed one, so a path through a single integer type or a double would lose one of them.
constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kIMin = std::numeric_limits<std::int64_t>::min();

// Pairs values that a careless writer would merge, such as true, 1 and 1.0. "twoTo63" is one above
// the largest signed 64-bit integer, so it has to stay unsigned. The text mixes multi-byte UTF-8
// with characters that XML must escape.
Value sample() {
  return Value::dict({
      {"bool", true},
      {"false", false},
      {"one", 1},
      {"oneReal", 1.0},
      {"half", -0.5},
      {"tenth", 0.1},
      {"huge", 1e300},
      {"minusOne", -1},
      {"int64Min", kIMin},
      {"uint64Max", kUMax},
      {"twoTo63", std::uint64_t{1} << 63},
      {"text", "h\xc3\xa9llo <&> \xf0\x9f\x98\x80"},
      {"empty", ""},
      {"data", Value::data({0, 1, 2, 0xfe, 0xff})},
      {"date", Date::withTimeIntervalSinceReferenceDate(-1)},
      {"modern", Date(1789000000)},
      {"list", Value::array({1, "a", Value::array({}), Value::dict({{"x", 2.25}})})},
  });
}

// The named checks show which entry went wrong, while the final comparison with a new sample()
// covers the keys not listed. "date" was built as -1 from the reference date, hence
// kReferenceDateOffset - 1 here.
void expectSampleKinds(const Value& v) {
  EXPECT_EQ(v["bool"].kind(), Value::Kind::Bool);
  EXPECT_EQ(v["false"].asBool(), false);
  EXPECT_EQ(v["one"].kind(), Value::Kind::Int);
  EXPECT_EQ(v["oneReal"].kind(), Value::Kind::Real);
  EXPECT_EQ(v["minusOne"].asInt64(), -1);
  EXPECT_EQ(v["int64Min"].asInt64(), kIMin);
  EXPECT_EQ(v["uint64Max"].kind(), Value::Kind::UInt);
  EXPECT_EQ(v["uint64Max"].asUInt64(), kUMax);
  EXPECT_EQ(v["twoTo63"].asUInt64(), std::uint64_t{1} << 63);
  EXPECT_EQ(v["date"].asDate(), Date(Date::kReferenceDateOffset - 1));
  EXPECT_EQ(v, sample());
}

TEST(PropertyListSerializationTest, RoundTripInBothFormatsKeepsKindsAndExtremes) {
  for (auto format : {P::Format::Xml, P::Format::Binary}) {
    SCOPED_TRACE(format == P::Format::Xml ? "xml" : "binary");
    auto bytes = P::dataWithPropertyList(sample(), format);
    ASSERT_TRUE(bytes) << bytes.error();
    // The view only borrows from bytes, which must stay alive until parsing is done.
    const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    // Compares two booleans, so the binary signature must be present in binary output and absent
    // from XML.
    EXPECT_EQ(view.substr(0, 8) == "bplist00", format == P::Format::Binary);
    auto back = P::propertyListWithData(view);
    ASSERT_TRUE(back) << back.error();
    expectSampleKinds(*back);
  }
}

TEST(PropertyListSerializationTest, ThreadsReadAndWriteAtTheSameTime) {
  std::vector<std::thread> threads;
  // Each thread increments only its own element and the vector is never resized, so no lock is
  // needed.
  std::vector<int> good(4, 0);
  for (std::size_t t = 0; t < good.size(); ++t) {
    threads.emplace_back([&good, t] {
      for (int i = 0; i < 25; ++i) {
        // Threads 0 and 2 start with XML, 1 and 3 with binary, and each then alternates, so both
        // formats are in use side by side.
        const auto format = (i + t) % 2 == 0 ? P::Format::Xml : P::Format::Binary;
        auto bytes = P::dataWithPropertyList(sample(), format);
        // A failed write is not counted, so it shows up below as a total under 25.
        if (!bytes) continue;
        auto back = P::propertyListWithData(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (back && *back == sample()) ++good[t];
      }
    });
  }
  // Joining comes first, as the counts may be read only once the threads have finished.
  for (auto& th : threads) th.join();
  for (int n : good) EXPECT_EQ(n, 25);
}

TEST(PropertyListSerializationTest, XmlTextOfIntegersAndBooleans) {
  auto bytes =
      P::dataWithPropertyList(Value::array({true, 1, -1, kUMax, kIMin, 1.0}), P::Format::Xml);
  ASSERT_TRUE(bytes);
  const std::string xml(bytes->begin(), bytes->end());
  EXPECT_NE(xml.find("<true/>"), std::string::npos);
  EXPECT_NE(xml.find("<integer>1</integer>"), std::string::npos);
  EXPECT_NE(xml.find("<integer>-1</integer>"), std::string::npos);
  EXPECT_NE(xml.find("<integer>18446744073709551615</integer>"), std::string::npos);
  EXPECT_NE(xml.find("<integer>-9223372036854775808</integer>"), std::string::npos);
  // The real 1.0 has the same digits as the integer 1; only the tag keeps the two kinds apart.
  EXPECT_NE(xml.find("<real>1</real>"), std::string::npos);
}

TEST(PropertyListSerializationTest, WhatAPropertyListCannotHold) {
  EXPECT_FALSE(P::dataWithPropertyList(Value::dict({{"n", nullptr}}), P::Format::Xml));
  EXPECT_FALSE(P::dataWithPropertyList(Value(), P::Format::Binary));
  // -3e9 seconds is about 95 years before 1970. The date sits inside an array, so the refusal must
  // reach nested values too.
  EXPECT_FALSE(P::dataWithPropertyList(Value::array({Value(Date(-3e9))}), P::Format::Xml))
      << "before 1933";
  // The explicit length 3 keeps the NUL inside the string; without it the text would end after
  // "a".
  EXPECT_FALSE(P::dataWithPropertyList(Value(std::string("a\0b", 3)), P::Format::Xml));
  // The top level need not be a container: a lone string is written and read back.
  auto fragment = P::dataWithPropertyList(Value("top"), P::Format::Binary);
  ASSERT_TRUE(fragment);
  auto back = P::propertyListWithData(
      std::string_view(reinterpret_cast<const char*>(fragment->data()), fragment->size()));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Value("top"));
}

TEST(PropertyListSerializationTest, ReadsCheckedInFixtures) {
  for (const char* name : {"settings.xml.plist", "settings.binary.plist"}) {
    SCOPED_TRACE(name);
    auto v = P::propertyListWithContentsOfFile(test::fixturePath(name));
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->kind(), Value::Kind::Dict);
    EXPECT_EQ((*v)["QVXStartupLoadBalancing"], Value(true));
    EXPECT_EQ((*v)["QVXStartupLoadBalancing"].kind(), Value::Kind::Bool);
    EXPECT_EQ((*v)["QVXSendInterval"].kind(), Value::Kind::Int);
    EXPECT_EQ((*v)["QVXSendInterval"].asInt64(), 120);
    EXPECT_EQ((*v)["Ratio"].asDouble(), 0.25);
    EXPECT_EQ((*v)["Negative"].asInt64(), -7);
    EXPECT_EQ((*v)["Huge"].asUInt64(), kUMax);
    // The value exceeds the signed range, so it must arrive as UInt, unlike the small integers
    // above.
    EXPECT_EQ((*v)["Huge"].kind(), Value::Kind::UInt);
    EXPECT_EQ((*v)["Name"], Value("Démo & <app>"));
    EXPECT_EQ((*v)["Built"].asDate(), Date::parseDay("2024-02-29"));
    EXPECT_EQ((*v)["Blob"], Value::data({0x00, 0x01, 0x02, 0xfe, 0xff}));
    EXPECT_EQ((*v)["Frameworks"],
              Value::array({Value::dict({{"CFBundleName", "Replay"}, {"Version", 3}})}));
  }
}

TEST(PropertyListSerializationTest, FilesWriteReadAndFailClearly) {
  const std::string dir = test::makeTestFolder("plist");
  for (auto format : {P::Format::Xml, P::Format::Binary}) {
    const std::string path = dir + (format == P::Format::Xml ? "/a.plist" : "/b.plist");
    auto written = P::writePropertyListToFile(sample(), path, format);
    ASSERT_TRUE(written) << written.error();
    auto back = P::propertyListWithContentsOfFile(path);
    ASSERT_TRUE(back) << back.error();
    expectSampleKinds(*back);
  }

  auto missing = P::propertyListWithContentsOfFile(dir + "/missing.plist");
  EXPECT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing.plist"), std::string::npos);

  const std::string broken = dir + "/broken.plist";
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read back.
  std::ofstream(broken) << "<plist version=\"1.0\"><dict><key>a</key>";
  auto bad = P::propertyListWithContentsOfFile(broken);
  EXPECT_FALSE(bad);
  EXPECT_NE(bad.error().find("broken.plist"), std::string::npos);

  const std::string truncated = dir + "/truncated.plist";
  // Half of a valid binary list keeps the signature at the front but loses the trailer at the end,
  // which a reader needs to find the objects.
  auto bin = P::dataWithPropertyList(sample(), P::Format::Binary);
  ASSERT_TRUE(bin);
  std::ofstream(truncated, std::ios::binary)
      .write(reinterpret_cast<const char*>(bin->data()),
             static_cast<std::streamsize>(bin->size() / 2));
  EXPECT_FALSE(P::propertyListWithContentsOfFile(truncated));
  EXPECT_FALSE(P::propertyListWithData(""));

  // The 1000 arrays are properly closed, so depth alone is the reason for refusal, and the error
  // has to say so.
  std::string deep = "<plist version=\"1.0\">";
  for (int i = 0; i < 1000; ++i) deep += "<array>";
  for (int i = 0; i < 1000; ++i) deep += "</array>";
  deep += "</plist>";
  auto tooDeep = P::propertyListWithData(deep);
  EXPECT_FALSE(tooDeep);
  EXPECT_NE(tooDeep.error().find("nested"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace platform
