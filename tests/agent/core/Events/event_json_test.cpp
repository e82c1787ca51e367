/*
 * Follows an event's attributes from a dictionary to stored text and compressed bytes, and back.
 * The JSON helpers are checked for writing, reading, null replacement and cutting to a byte limit;
 * BeaconEvent then keeps its attributes as JSON text inside its own document and must read them
 * back equal. Zlib streams are inflated by the zlib library itself, so the encoder is not its own
 * judge. Log text is checked too: RecordingLogger::take() hands over the lines since the previous
 * take, so the order of calls and takes matters.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "agent/ios-core/Events/beacon_event.h"
#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "agent/ios-core/Events/data_checksums.h"
#include "agent/ios-core/Events/event_json.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/security/secure_random.h"
#include "tests/agent/core/Events/event_fixtures.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;
// JSON has no literal for NaN or the infinities. NaN also differs from itself, so the tests below
// look for it with isNull or isnan and not with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(EventJsonTest, ToJsonAndFromJson) {
  RecordingLogger logger;
  // The keys go in as b, a and come out as a, b, and the slash is written without an escape.
  EXPECT_EQ(EventJson::toJson({{"b", 1}, {"a", "x/y"}}, &logger), "{\"a\":\"x/y\",\"b\":1}");
  EXPECT_TRUE(logger.take().empty());
  // One value that cannot be written fails the whole document; the entry is not just left out.
  // Both kinds give the same single warning.
  for (const Value& bad : {Value(platform::Date(0)), Value(kNaN)}) {
    EXPECT_EQ(EventJson::toJson({{"a", bad}}, &logger), std::nullopt);
    EXPECT_EQ(logger.take(),
              std::vector<std::string>{"warning: Event payload contains non-codeable data"});
  }
  EXPECT_EQ(EventJson::fromJson("{\"a\":[1,{\"b\":null}]}", &logger),
            (ValueDict{{"a", Value::array({1, Value::dict({{"b", nullptr}})})}}));
  // "[1]" and "\"s\"" are well-formed JSON but their top level is not an object, so they are
  // refused just like "nope". The warning repeats the refused text.
  for (const char* text : {"[1]", "nope", "\"s\""}) {
    EXPECT_EQ(EventJson::fromJson(text, &logger), std::nullopt);
    EXPECT_EQ(logger.take(), std::vector<std::string>{std::string("warning: Not a valid JSON ") + text});
  }
}

TEST(EventJsonTest, ReplaceNfnsWithNull) {
  ValueDict dict{{"top", kNaN},
                 {"nested", Value::dict({{"inf", kInf}, {"ok", 2.5}})},
                 {"list", Value::array({-kInf, 1, Value::array({kNaN})})},
                 {"fine", 2.5}};
  // The dictionary is edited in place, and the result tells whether anything was replaced. The
  // search enters nested dictionaries and looks at the direct elements of an array.
  EXPECT_TRUE(EventJson::replaceNfnsWithNull(dict));
  EXPECT_TRUE(dict["top"].isNull());
  EXPECT_TRUE(dict["nested"]["inf"].isNull());
  EXPECT_EQ(dict["nested"]["ok"], Value(2.5));
  EXPECT_TRUE(dict["list"][0].isNull());
  EXPECT_TRUE(std::isnan(*dict["list"][2][0].asDouble())) << "an array inside an array is kept";
  EXPECT_EQ(dict["fine"], Value(2.5));
  ValueDict clean{{"a", 1}, {"b", Value::array({2.0})}};
  // The copy is needed because the call works on its argument: a false result has to mean that the
  // dictionary is untouched.
  const ValueDict before = clean;
  EXPECT_FALSE(EventJson::replaceNfnsWithNull(clean));
  EXPECT_EQ(clean, before);
}

TEST(EventJsonTest, SanitizedCutsOnCodePoints) {
  RecordingLogger logger;
  const std::string text = "a\xc3\xa9\xe2\x82\xac";  // 1 + 2 + 3 bytes
  // The limit of 4 falls inside the last character, which fills bytes 3 to 5. The cut moves back
  // to 3 bytes, so 6 - 3 = 3 bytes are reported as dropped.
  EXPECT_EQ(EventJson::sanitized(text, 4, &logger), "a\xc3\xa9");
  EXPECT_EQ(logger.take(), std::vector<std::string>{"info: String was sanitized, bytes dropped: 3"});
  // When nothing of the text is left, either for a limit of 0 or because the first character needs
  // 3 bytes and has 2, the result is empty and no line is logged. The empty take() below covers
  // these calls and the exact fit of 6.
  EXPECT_EQ(EventJson::sanitized(text, 0, &logger), "");
  EXPECT_EQ(EventJson::sanitized("\xe2\x82\xac", 2, &logger), "");
  EXPECT_EQ(EventJson::sanitized(text, 6, &logger), text);
  EXPECT_TRUE(logger.take().empty());
  // A negative limit is refused with a warning and the text comes back whole, unlike a limit of 0,
  // which empties it.
  EXPECT_EQ(EventJson::sanitized(text, -1, &logger), text);
  EXPECT_EQ(logger.take(),
            std::vector<std::string>{"warning: Cannot sanitize string to negative length."});
  // The count is not the length of the JSON text: an empty dictionary gives 0, not the 2 of "{}",
  // and {"ab":"cde"} gives 11 although it is 12 characters long.
  EXPECT_EQ(EventJson::bytes({}), 0);
  EXPECT_EQ(EventJson::bytes({{"ab", "cde"}}), 11);
}

TEST(EventJsonTest, Int64ValueAndIds) {
  struct Case {
    Value value;
    std::optional<std::int64_t> want;
  };
  // Reals lose their fraction towards zero, so -3.7 gives -3 and not -4. Numbers above the int64
  // maximum of about 9.22e18, such as 1e19, give nothing instead of wrapping, and strings,
  // booleans and null are not converted.
  const Case cases[] = {{12.9, 12},        {-3.7, -3},         {"12", std::nullopt},
                        {true, std::nullopt}, {1e19, std::nullopt}, {Value(), std::nullopt},
                        {std::uint64_t{18446744073709551615ULL}, std::nullopt}, {int64_t{-5}, -5}};
  for (const Case& c : cases) EXPECT_EQ(platform::int64Value(c.value), c.want) << c.value.description();

  // A fixed random word makes the id predictable. Its lowest byte, 0xef, is written first, with
  // two lowercase hex digits a byte, so 8 bytes become 16 characters.
  platform::ScopedSecureRandomSource random({0x0123456789abcdefULL});
  EXPECT_EQ(IDGenerator::generateId(8), "efcdab8967452301");
  EXPECT_EQ(IDGenerator::generateId(0), "");
}

TEST(CharacteristicTest, OnlyTheBooleanTrueCountsAndWrappingMarks) {
  const Characteristic crashOrAnr[] = {Characteristic::hasCrash, Characteristic::hasAnr};
  struct Case {
    Value flag;
    bool set;
  };
  const Case cases[] = {{true, true}, {false, false}, {"true", false}, {1, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(hasOneOf({{"characteristics.has_anr", c.flag}}, crashOrAnr), c.set)
        << c.flag.description();
  }
  // With no characteristic asked for, the answer is false even though a flag is set.
  EXPECT_FALSE(hasOneOf({{"characteristics.has_anr", true}}, {}));
  // Among other flags and near-miss keys, only the asked keys count.
  EXPECT_TRUE(hasOneOf({{"characteristics", true},
                        {"characteristics.has_anr", true},
                        {"characteristics.has_crash", false},
                        {"characteristics.has_error", true}},
                       crashOrAnr));
  EXPECT_FALSE(hasOneOf({{"characteristics.has_anr_x", true},
                         {"characteristics.has_crash", false},
                         {"characteristics.has_error", true},
                         {"has_anr", true}},
                        crashOrAnr));

  // Both sides define "a": the event's own 1 wins over the custom 2 in the combination, while "b"
  // is taken over because only the custom side has it.
  const TestEvent event({{"a", 1}, {"qv.support.is_legacy_api_reported", false}},
                        {{"a", 2}, {"b", 3}}, DispatchType::instant);
  EXPECT_EQ(combinedAttributes(event),
            (ValueDict{{"a", 1}, {"b", 3}, {"qv.support.is_legacy_api_reported", false}}));
  // The wrapper replaces even an explicit false with true and passes the custom attributes and the
  // dispatch type through.
  const LegacyBeaconEventBuildable legacy(event);
  EXPECT_EQ(legacy.attributes().at("qv.support.is_legacy_api_reported"), Value(true));
  EXPECT_EQ(legacy.customAttributes(), event.customAttributes());
  EXPECT_EQ(legacy.dispatchType(), DispatchType::instant);
}

// The creation time of 1000.5 is exact in binary, so the round trip can compare it for equality
// without a tolerance.
BeaconEvent sampleEvent(ValueDict attributes) {
  return BeaconEvent(42, platform::Date::withTimeIntervalSinceReferenceDate(1000.5), "https://b/x",
                     "app-1", DispatchType::priority, std::move(attributes));
}

TEST(BeaconEventTest, KindAndTypeComeFromTheAttributes) {
  struct Case {
    ValueDict attributes;
    std::optional<EventKind> kind;
    std::optional<std::string> type;
  };
  // The kind is matched with its case, so "biz_event" gives none, and a type that is not a string,
  // such as 7, counts as absent.
  const Case cases[] = {
      {{{"event.kind", "BIZ_EVENT"}, {"event.type", "order"}}, EventKind::biz, "order"},
      {{{"event.kind", "RUM_EVENT"}}, EventKind::rum, std::nullopt},
      {{{"event.kind", "biz_event"}, {"event.type", 7}}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const BeaconEvent event = sampleEvent(c.attributes);
    EXPECT_EQ(event.kind(), c.kind);
    EXPECT_EQ(event.type(), c.type);
  }
}

TEST(BeaconEventTest, StoredFormRoundTripsAndReadsLeniently) {
  // The values are ones a careless round trip would alter: the largest uint64 would be rounded if
  // it passed through a double, and the null sits inside a nested list.
  const ValueDict attributes{{"event.kind", "BIZ_EVENT"},
                             {"nested", Value::dict({{"list", Value::array({1, "two", nullptr})}})},
                             {"big", std::uint64_t{18446744073709551615ULL}},
                             {"real", 1500.0}};
  const BeaconEvent event = sampleEvent(attributes);
  const auto back = BeaconEvent::decode(event.encode(nullptr), nullptr);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->attributes(), attributes);
  EXPECT_EQ(back->kind(), EventKind::biz);
  EXPECT_EQ(back->id(), 42);
  EXPECT_EQ(back->createdAt()->timeIntervalSinceReferenceDate(), 1000.5);
  EXPECT_EQ(back->dispatchType(), DispatchType::priority);
  EXPECT_EQ(back->beaconUrl(), "https://b/x");

  // The braces are left out so that each case can add its own fields. Note that "attributes" holds
  // JSON as a string, not as a nested object.
  const std::string base = R"("beaconUrl":"u","applicationId":"a")";
  struct Case {
    std::string doc;
    DispatchType dispatch;
  };
  // An unknown dispatch number such as 7 falls back to normal. The id and the creation time may be
  // missing or null, and both read as absent.
  const Case cases[] = {
      {"{" + base + R"(,"dispatchType":7,"attributes":"{}"})", DispatchType::normal},
      {"{" + base + R"(,"dispatchType":2,"attributes":"{}","id":null,"createdAt":null})",
       DispatchType::instant},
  };
  for (const Case& c : cases) {
    const auto read = BeaconEvent::decode(c.doc, nullptr);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->dispatchType(), c.dispatch);
    EXPECT_FALSE(read->id().has_value());
    EXPECT_FALSE(read->createdAt().has_value());
  }
  // An unknown kind and an attributes text that is not an object do not fail the decoding; they
  // leave the kind unset and the attributes empty.
  const auto oddKind = BeaconEvent::decode(
      "{" + base + R"(,"dispatchType":0,"kind":"OTHER","attributes":"[1]"})", nullptr);
  ASSERT_TRUE(oddKind);
  EXPECT_FALSE(oddKind->kind().has_value());
  EXPECT_TRUE(oddKind->attributes().empty());

  // Attributes that cannot be written are stored as null, and that document does not decode.
  const std::string unwritable = sampleEvent({{"d", platform::Date(0)}}).encode(nullptr);
  EXPECT_TRUE(platform::JSONSerialization::jsonObjectWithData(unwritable)->find("attributes")->isNull());
  // The other two documents lack dispatchType and beaconUrl. These have no fallback when missing,
  // unlike the id and the creation time.
  for (const std::string& doc :
       {unwritable, "{" + base + R"(,"attributes":"{}"})",
        std::string(R"({"applicationId":"a","dispatchType":0,"attributes":"{}"})")}) {
    EXPECT_FALSE(BeaconEvent::decode(doc, nullptr)) << doc;
  }
}

std::string inflateZlib(const platform::Bytes& stream) {
  // Zeroed fields make zlib use its default allocators; inflateInit reads them, so they must be
  // set before the call.
  z_stream z{};
  EXPECT_EQ(inflateInit(&z), Z_OK);
  std::string out(1 << 20, '\0');
  // zlib may declare next_in without const, but inflate only reads from it, so the cast does not
  // put the caller's bytes at risk.
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::string result;
  int rc;
  // The output buffer is reused for each round, and only the part that was filled is appended. A
  // stream that is cut short or damaged ends the loop with a code other than Z_OK, which the check
  // after it reports.
  do {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    rc = inflate(&z, Z_NO_FLUSH);
    result.append(out.data(), out.size() - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  EXPECT_EQ(rc, Z_STREAM_END) << "the trailer's Adler-32 must match";
  return result;
}

TEST(DataChecksumsTest, KnownValues) {
  RecordingLogger logger;
  // 0xCBF43926 is the usual check value of CRC-32 for these nine digits.
  EXPECT_EQ(DataChecksums::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(DataChecksums::crc32(""), 0u);
  EXPECT_EQ(DataChecksums::adler32("Wikipedia", &logger), 0x11E60398u);
  EXPECT_TRUE(logger.take().empty());
  // Adler-32 starts its low half at 1, so empty input gives 1. It also logs a severe line, which
  // the CRC has no logger for.
  EXPECT_EQ(DataChecksums::adler32("", &logger), 1u);
  EXPECT_EQ(logger.take(), std::vector<std::string>{"severe: Couldn't initialize adler32 buffer. "});
}

TEST(DataChecksumsTest, ZlibStreamsInflateWithTheirTrailer) {
  std::string events;
  // The repetitive text grows past 150 KiB, well beyond the 32 KiB deflate window, so matches have
  // to respect the window's limit.
  for (int i = 0; events.size() < 150 * 1024; ++i) {
    events += R"({"event.name":"tap )" + std::to_string(i) + R"(","duration":12,"qv.rum.sid":"1_2-3"})";
  }
  // The fixed seed keeps the noise the same on each run. Its 65536 bytes hardly compress and are
  // one more than a single stored deflate block can hold.
  std::mt19937_64 rng(7);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  for (const std::string& input : {std::string(), events, noise}) {
    const auto compressed = zlibCompressed(input, nullptr);
    ASSERT_TRUE(compressed.data.has_value());
    // Even an empty input needs the 2 header bytes and the 4 bytes of the Adler-32 trailer.
    ASSERT_GE(compressed.data->size(), 6u);
    // 0x78 stands for deflate with a 32 KiB window. Together with 0x9C it makes 30876 = 31 * 996,
    // and zlib requires the header to be a multiple of 31.
    EXPECT_EQ((*compressed.data)[0], 0x78);
    EXPECT_EQ((*compressed.data)[1], 0x9C);
    EXPECT_EQ(inflateZlib(*compressed.data), input);
  }
}

}  // namespace
}  // namespace qvx
