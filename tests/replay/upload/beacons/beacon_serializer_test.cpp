/*
 * Checks the bytes the replay serializer writes, on its unsplit and its splitting path. BeaconData
 * built by the fixture goes through serializer_, and the result is judged twice: decoded by the
 * test peer and compared field by field, and as masked hex against golden files. Maximum size and
 * data version stay in the serializer between calls, so a test sets them before the steps that
 * depend on them. The flavor override lives in the shared property manager and is reset after each
 * test. The splitter is also tested alone, with plain payload sizes.
 */
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_tag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_serializer_error.h"
#include "replay/QuorvaneSessionReplay/upload/beacons/beacon_splitter.h"
#include "tests/support/test_peer.h"

namespace qvx::replay {
namespace beacon_serializer_test {

using qvx::testing::ReplayBeacon;

constexpr std::size_t kIdentifierLength = 36;
const std::string kScreenshotId = "0123456789abcdef0123456789abcdef";

std::string asText(const platform::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
platform::Bytes asBytes(const std::string& text) { return platform::Bytes(text.begin(), text.end()); }

ReplayBeacon read(const platform::Bytes& beacon) {
  std::string violation;
  auto read = qvx::testing::readReplayBeacon(asText(beacon), &violation);
  if (!read) {
    // The failure does not stop the test: the caller goes on with an empty beacon whose optional
    // fields are unset.
    ADD_FAILURE() << "the peer refuses the beacon: " << violation;
    return {};
  }
  return *read;
}

// The beacon as hex pairs, 16 a line, with the identifier's bytes masked as "..".
std::string maskedHex(const platform::Bytes& beacon) {
  const std::string text = asText(beacon);
  const auto decoded = qvx::testing::readReplayBeacon(text, nullptr);
  // npos means that nothing is masked; that is how a beacon the peer cannot decode, or one without
  // an identifier, is printed.
  std::size_t maskFrom = std::string::npos;
  // The length 6 is passed because the pattern starts with a zero byte, at which a plain C string
  // would end. Adding 6 steps over two bytes of tag and four of length to the identifier itself.
  if (decoded && decoded->identifier) {
    // The identifier stands right after 00 0C and its length.
    maskFrom = text.find(std::string("\x00\x0C\x00\x00\x00\x24", 6)) + 6;
  }
  std::ostringstream out;
  for (std::size_t i = 0; i < beacon.size(); ++i) {
    char pair[4];
    if (maskFrom != std::string::npos && i >= maskFrom && i < maskFrom + kIdentifierLength) {
      std::snprintf(pair, sizeof pair, "..");
    } else {
      std::snprintf(pair, sizeof pair, "%02X", beacon[i]);
    }
    // A line ends after byte 16, 32 and so on and after the last byte, with no space before the
    // break. Nine bytes therefore give one line, which is what expectDecodesTo() compares.
    out << pair << ((i % 16 == 15 || i + 1 == beacon.size()) ? "\n" : " ");
  }
  return out.str();
}

std::string goldenPath(const std::string& name) {
  return std::string(QVX_SOURCE_DIR) + "/tests/replay/upload/beacons/golden/" + name;
}

// The golden text of one file; with QVX_UPDATE_GOLDEN set, `actual` is written there first.
std::string golden(const std::string& name, const std::string& actual) {
  // The temporary stream is closed at the end of this statement, so the read below sees the whole
  // text. In that mode the comparison passes by construction. A golden file that does not exist
  // reads as "" and fails the comparison.
  if (std::getenv("QVX_UPDATE_GOLDEN") != nullptr) std::ofstream(goldenPath(name)) << actual;
  std::ifstream file(goldenPath(name));
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The cast cuts off and does not round: 1.9999 s is 1999.9 ms and gives 1999. The value must not
// be negative or too large for 64 bits, where the cast is undefined.
std::uint64_t ms(double seconds) { return static_cast<std::uint64_t>(seconds * 1000.0); }

class BeaconSerializerTest : public ::testing::Test {
 protected:
  void TearDown() override { qvx::Assembly::shared().getPropertyManager()->reset(); }

  static void setFlavor(const std::string& flavor) {
    qvx::Assembly::shared().getPropertyManager()->addOverrides(
        {{"QVXFlavor", platform::Value(flavor)}});
  }

  // The quarter and half seconds have exact binary forms, so the times are 1765000000250 and
  // 1765000003500 ms without rounding. The lengths of "V" and "V_7-2" enter the header sum of the
  // split test.
  static BeaconData json(std::string payload = R"({"events":[]})") {
    BeaconData data;
    data.data = asBytes(payload);
    data.type = BeaconType::json;
    data.visitorId = "V";
    data.visitId = "V_7-2";
    data.startTime = platform::Date(1765000000.25);
    data.endTime = platform::Date(1765000003.5);
    data.dataVersion = 4;
    return data;
  }
  static BeaconData image(std::size_t bytes = 20) {
    BeaconData data;
    data.data = platform::Bytes(bytes, 0xAB);
    data.type = BeaconType::image;
    data.visitorId = "V";
    data.visitId = "V_7-2";
    data.startTime = platform::Date(1765000000.25);
    data.endTime = platform::Date(1765000000.25);
    data.md5 = kScreenshotId;
    return data;
  }
  static BeaconData reason(std::uint8_t code) {
    BeaconData data;
    data.data = {code};
    data.type = BeaconType::reason;
    data.visitorId = "V";
    data.visitId = "V_7";
    data.startTime = platform::Date(1765000000.25);
    data.endTime = platform::Date(1765000000.25);
    return data;
  }

  BeaconSerializerTag serializer_{153600, 4};
};

enum class Path { single, split };

// Checks what every beacon shares: the fixed start, the identifier's tag and length, and that the
// peer reads back the fields of `data`.
void expectDecodesTo(const platform::Bytes& beacon, const BeaconData& data,
                     std::uint16_t dataVersion) {
  // Guards the nine-byte slice and beacon[9]; a shorter beacon would be read past its end.
  ASSERT_GE(beacon.size(), 10u);
  EXPECT_EQ(maskedHex(platform::Bytes(beacon.begin(), beacon.begin() + 9)),
            "00 00 00 06 00 01 02 00 02\n");
  EXPECT_EQ(beacon[9], static_cast<std::uint8_t>(data.type));
  EXPECT_NE(asText(beacon).find(std::string("\x00\x0C\x00\x00\x00\x24", 6)), std::string::npos);
  // The qualified name is needed: inside its own initializer `read` already means the new
  // variable.
  const ReplayBeacon read = beacon_serializer_test::read(beacon);
  EXPECT_EQ(read.protocolVersion, 6);
  EXPECT_EQ(read.layoutVersion, 2);
  EXPECT_EQ(read.type, static_cast<std::uint8_t>(data.type));
  EXPECT_EQ(read.visitorId, data.visitorId);
  EXPECT_EQ(read.visitId, data.visitId);
  EXPECT_EQ(read.startTime.has_value(), data.startTime.has_value());
  if (data.startTime) {
    EXPECT_EQ(read.startTime, ms(data.startTime->timeIntervalSince1970()));
  }
  if (data.endTime) {
    EXPECT_EQ(read.endTime, ms(data.endTime->timeIntervalSince1970()));
  }
  ASSERT_TRUE(read.identifier.has_value());
  EXPECT_EQ(read.identifier->size(), kIdentifierLength);
  EXPECT_EQ(read.forwardOnly, data.forwardOnly ? 1 : 0);
  EXPECT_EQ(read.dataVersion.has_value(), data.type == BeaconType::json);
  if (data.type == BeaconType::json) {
    EXPECT_EQ(read.dataVersion, dataVersion);
  }
  // The three gen3 fields go together. With a sequence number of 3 and a user id but no session
  // id, as in one golden row, this is false and the number must be missing from the beacon.
  const bool gen3 = data.gen3SessionSequenceNumber && data.gen3UserId && data.gen3SessionId;
  EXPECT_EQ(read.gen3SessionSequenceNumber.has_value(), gen3);
  if (gen3) {
    EXPECT_EQ(read.gen3SessionSequenceNumber, data.gen3SessionSequenceNumber);
    EXPECT_EQ(read.gen3UserId, data.gen3UserId);
    EXPECT_EQ(read.gen3SessionId, data.gen3SessionId);
  }
  const std::uint16_t payloadTag = data.type == BeaconType::json             ? 0x000B
                                   : data.type == BeaconType::image          ? 0x000A
                                   : data.type == BeaconType::selfMonitoring ? 0x8300
                                                                             : 0x000E;
  EXPECT_EQ(read.payloadTag, payloadTag);
  // The payload stands right before tag 13 (json), or right before tag 15.
  const auto tags = read.tags();
  const auto at = std::find(tags.begin(), tags.end(), payloadTag);
  // Needed before at + 1: without the payload tag, `at` is the end of the list.
  ASSERT_NE(at, tags.end());
  EXPECT_EQ(*(at + 1), data.type == BeaconType::json ? 0x000D : 0x000F);
}

TEST_F(BeaconSerializerTest, GoldenBeaconsAndWhatThePeerReadsBack) {
  struct Row {
    const char* file;
    Path path;
    std::function<BeaconData()> make;
    std::optional<std::string> flavor = std::nullopt;
  };
  auto with = [](BeaconData data, const std::function<void(BeaconData&)>& change) {
    change(data);
    return data;
  };
  const std::vector<Row> rows = {
      {"json_data_version_4.hex", Path::split, [] { return json(); }},
      {"image_single_path.hex", Path::single, [] { return image(); }},
      {"image_split_path.hex", Path::split, [] { return image(400); }},
      {"reason_beacon_full_storage.hex", Path::single, [] { return reason(0); }},
      {"reason_beacon_retention_time.hex", Path::single, [] { return reason(1); }},
      {"self_monitoring.hex", Path::single,
       [] {
         // Carries no ids and no times, so the peer must find none of them either; the single path
         // leaves an absent id's tag out.
         BeaconData data;
         data.data = asBytes(R"([{"a":1}])");
         data.type = BeaconType::selfMonitoring;
         return data;
       }},
      {"json_empty_visitor_id.hex", Path::single,
       [&] { return with(json(), [](BeaconData& d) { d.visitorId = ""; }); }},
      {"json_absent_visitor_id.hex", Path::single,
       [&] { return with(json(), [](BeaconData& d) { d.visitorId.reset(); }); }},
      {"json_all_three_gen3_fields.hex", Path::split,
       [&] {
         return with(json(), [](BeaconData& d) {
           d.gen3SessionSequenceNumber = -2;
           d.gen3UserId = "user";
           d.gen3SessionId = "session";
         });
       }},
      {"json_two_gen3_fields.hex", Path::split,
       [&] {
         return with(json(), [](BeaconData& d) {
           d.gen3SessionSequenceNumber = 3;
           d.gen3UserId = "user";
         });
       }},
      {"forward_only_react_native.hex", Path::single, [] { return reason(0); }, "react_native"},
      {"forward_only_flutter.hex", Path::single, [] { return reason(0); }, "flutter"},
      {"not_forward_only_plain.hex", Path::single, [] { return reason(0); }, "plain"},
      {"not_forward_only_cordova.hex", Path::single, [] { return reason(0); }, "cordova"},
      {"json_time_truncated_to_ms.hex", Path::split,
       [&] {
         return with(json(), [](BeaconData& d) {
           d.startTime = platform::Date(1.9999);
           d.endTime = platform::Date(1.9999);
         });
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    // Reset first, so that the flavor of one row does not reach the next. The flavor must then be
    // set before isForwardOnlyFlavor() is asked below.
    qvx::Assembly::shared().getPropertyManager()->reset();
    if (row.flavor) setFlavor(*row.flavor);
    BeaconData data = row.make();
    data.forwardOnly = isForwardOnlyFlavor();
    // The json row: a version set before counts no more once the producer set another.
    serializer_.setDataVersion(9);
    // 200 is enough for a plain json(): a header of 115 and 13 bytes of payload make 128. The 400
    // bytes of image(400) exceed it and come out in parts.
    serializer_.setMaxBeaconSize(row.path == Path::split ? 200 : 153600);
    auto serialize = [&] {
      return row.path == Path::single ? serializer_.serializeSingle(data)
                                      : serializer_.serialize(data);
    };
    // This first result is dropped; the call makes the serializer work once with version 9, so
    // that a version kept from then would show as 9 instead of 4 below.
    serialize();
    serializer_.setDataVersion(4);
    const auto beacons = serialize();
    std::string hex;
    // Each part already ends in a line break, so the extra one puts a blank line between parts.
    for (const auto& beacon : beacons) hex += (hex.empty() ? "" : "\n") + maskedHex(beacon);
    EXPECT_EQ(hex, golden(row.file, hex));
    for (const auto& beacon : beacons) expectDecodesTo(beacon, data, 4);

    // Another serialization differs in the identifier only.
    const auto again = serialize();
    ASSERT_EQ(again.size(), beacons.size());
    // The identifier is masked in the golden text, so this is the check that it is new for each
    // call.
    EXPECT_NE(read(again[0]).identifier, read(beacons[0]).identifier);
    std::string hexAgain;
    for (const auto& beacon : again) hexAgain += (hexAgain.empty() ? "" : "\n") + maskedHex(beacon);
    EXPECT_EQ(hexAgain, hex);
  }

  // The byte-level facts the golden files stand for.
  const auto single = serializer_.serializeSingle(image());
  EXPECT_EQ(read(single[0]).md5, std::nullopt) << "the single path writes no screenshot id";
  serializer_.setMaxBeaconSize(200);
  for (const auto& part : serializer_.serialize(image(400))) {
    EXPECT_EQ(read(part).md5, kScreenshotId);
  }
  const auto empty = read(serializer_.serializeSingle(
      with(json(), [](BeaconData& d) { d.visitorId = ""; }))[0]);
  EXPECT_EQ(empty.visitorId, "");
  // An empty id is still written as a field with its own tag, unlike an absent one, which leaves
  // the tag out.
  EXPECT_EQ(empty.fields[5].tag, 3);
  const auto truncated = read(serializer_.serialize(
      with(json(), [](BeaconData& d) { d.startTime = platform::Date(1.9999); }))[0]);
  EXPECT_EQ(truncated.startTime, 1999u);
  EXPECT_EQ(beaconType(3), std::nullopt);
  EXPECT_EQ(beaconType(156), BeaconType::selfMonitoring);
}

TEST_F(BeaconSerializerTest, FieldsTheLayoutCannotHoldAreRefusedOnBothPaths) {
  struct Row {
    const char* what;
    std::function<void(BeaconData&)> change;
    BeaconSerializerError::Case error;
  };
  // 0xC3 opens a two-byte UTF-8 sequence whose second byte is missing, so the text is not valid
  // UTF-8.
  const std::string broken = "V\xC3";
  // -0.001 s is one millisecond before 1970, and 1e17 s is 1e20 ms, above the 64-bit maximum of
  // about 1.8e19; neither can be written as unsigned milliseconds.
  const std::vector<Row> rows = {
      {"before 1970", [](BeaconData& d) { d.startTime = platform::Date(-0.001); },
       BeaconSerializerError::unwritableField},
      {"NaN", [](BeaconData& d) { d.endTime = platform::Date(std::nan("")); },
       BeaconSerializerError::unwritableField},
      {"infinite", [](BeaconData& d) { d.startTime = platform::Date(HUGE_VAL); },
       BeaconSerializerError::unwritableField},
      {"beyond 64 bits of ms", [](BeaconData& d) { d.startTime = platform::Date(1e17); },
       BeaconSerializerError::unwritableField},
      {"visitor id", [&](BeaconData& d) { d.visitorId = broken; },
       BeaconSerializerError::nonUtf8CharacterError},
      {"visit id", [&](BeaconData& d) { d.visitId = broken; },
       BeaconSerializerError::nonUtf8CharacterError},
      {"md5", [&](BeaconData& d) { d.md5 = broken; }, BeaconSerializerError::nonUtf8CharacterError},
      {"gen3 user id", [&](BeaconData& d) { d.gen3UserId = broken; },
       BeaconSerializerError::nonUtf8CharacterError},
      {"gen3 session id", [&](BeaconData& d) { d.gen3SessionId = broken; },
       BeaconSerializerError::nonUtf8CharacterError},
  };
  for (const Row& row : rows) {
    // Both paths must refuse the same rows. That includes the md5 row, although the single path
    // writes no screenshot id: the text is checked there all the same.
    for (const Path path : {Path::single, Path::split}) {
      SCOPED_TRACE(std::string(row.what) + (path == Path::single ? " single" : " split"));
      BeaconData data = image();
      row.change(data);
      try {
        path == Path::single ? serializer_.serializeSingle(data) : serializer_.serialize(data);
        ADD_FAILURE() << "written";
      } catch (const ReplayError& error) {
        EXPECT_TRUE(error.is(BeaconSerializerError::kName, row.error)) << error.description();
      }
    }
  }
  EXPECT_EQ(BeaconSerializerError::error(BeaconSerializerError::unwritableField).description(),
            "Beacon field cannot be written");
  EXPECT_EQ(BeaconSerializerError::error(BeaconSerializerError::unsplittableBeacon).description(),
            "Beacon cannot be splitted");
}

TEST(BeaconSplitterTest, PiecesFollowMaximumHeaderAndLength) {
  struct Row {
    std::int64_t max, header, length;
    std::vector<std::size_t> pieces;  // empty: invalidMaxBeaconSize
  };
  // Room per piece is maximum minus header: 1000 - 200 = 800, so 801 bytes give 800 and 1; 153600
  // - 200 = 153400, taken twice from 400000, leaves 93200. A maximum of 0 or less means no limit,
  // while 200 or 150 leave no room beside a header of 200 and are refused.
  const std::vector<Row> rows = {
      {1000, 200, 800, {800}},
      {1000, 200, 801, {800, 1}},
      {153600, 200, 400000, {153400, 153400, 93200}},
      {0, 200, 1000000, {1000000}},
      {-1, 200, 10, {10}},
      {200, 200, 1, {}},
      {150, 200, 1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.max) + "/" + std::to_string(row.header) + "/" +
                 std::to_string(row.length));
    platform::Bytes payload(static_cast<std::size_t>(row.length));
    // Neighbouring bytes differ by 7 modulo 256, so pieces that are swapped, or that overlap or
    // lose bytes, show in the joined payload.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    const BeaconSplitter splitter(row.max);
    try {
      const auto pieces = splitter.split(payload, row.header);
      std::vector<std::size_t> sizes;
      platform::Bytes joined;
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].partIndex, static_cast<std::int64_t>(i + 1));
        sizes.push_back(pieces[i].bytes.size());
        joined.insert(joined.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
      }
      EXPECT_EQ(sizes, row.pieces);
      // Also catches a row that should be refused but returns no pieces at all: the sizes would
      // match, but one byte of payload would be missing.
      EXPECT_EQ(joined, payload);
    } catch (const ReplayError& error) {
      EXPECT_TRUE(row.pieces.empty()) << error.description();
      EXPECT_TRUE(error.is(BeaconSerializerError::kName, BeaconSerializerError::invalidMaxBeaconSize));
    }
  }
}

TEST_F(BeaconSerializerTest, SplitPartsFitShareOneIdentifierAndJoinBack) {
  // json(): H = 52 + (6 + 1) + (6 + 5) + (6 + 36) + 3 = 115; an image adds 6 + 32 for its md5.
  constexpr std::int64_t kJsonHeader = 115;
  const std::int64_t max = 1000;
  serializer_.setMaxBeaconSize(max);
  // 1000 - 115 leaves 885 bytes of payload, the most that still goes out as one beacon, without
  // part index or count. One byte more gives parts of 885 and 1.
  const auto fits = serializer_.serialize(json(std::string(max - kJsonHeader, 'j')));
  ASSERT_EQ(fits.size(), 1u);
  EXPECT_FALSE(read(fits[0]).partIndex.has_value());
  EXPECT_FALSE(read(fits[0]).partCount.has_value());
  EXPECT_LE(static_cast<std::int64_t>(fits[0].size()), max);
  const auto over = serializer_.serialize(json(std::string(max - kJsonHeader + 1, 'j')));
  ASSERT_EQ(over.size(), 2u);
  EXPECT_EQ(read(over[0]).payload.size(), static_cast<std::size_t>(max - kJsonHeader));
  EXPECT_EQ(read(over[1]).payload.size(), 1u);
  for (std::uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read(over[i]).partIndex, i + 1);
    EXPECT_EQ(read(over[i]).partCount, 2u);
  }
  // The maximum equals the header, so there is no room even for one byte.
  serializer_.setMaxBeaconSize(kJsonHeader);
  try {
    serializer_.serialize(json("x"));
    ADD_FAILURE() << "split below the header";
  } catch (const ReplayError& error) {
    EXPECT_TRUE(error.is(BeaconSerializerError::kName, BeaconSerializerError::invalidMaxBeaconSize));
  }
  serializer_.setMaxBeaconSize(0);
  EXPECT_EQ(serializer_.serialize(image(500000)).size(), 1u) << "0 is no limit on this path";

  // Every part fits, also when all three gen3 fields are written with empty texts.
  struct Case {
    const char* what;
    BeaconData data;
  };
  BeaconData emptyGen3 = json(std::string(5000, 'g'));
  emptyGen3.gen3SessionSequenceNumber = 1;
  // Empty texts add no content, yet their tags and lengths still take space, which the header sum
  // must count for the parts to stay within 600.
  emptyGen3.gen3UserId = "";
  emptyGen3.gen3SessionId = "";
  for (const Case& c : {Case{"image", image(5000)}, Case{"empty gen3 texts", emptyGen3}}) {
    SCOPED_TRACE(c.what);
    serializer_.setMaxBeaconSize(600);
    const auto parts = serializer_.serialize(c.data);
    ASSERT_GT(parts.size(), 1u);
    std::vector<qvx::testing::RecordedRequest> arrived;
    // The parts are handed over last first, so the payload comes out right only if it is joined by
    // part index, not by arrival.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      EXPECT_LE(it->size(), 600u);
      qvx::testing::RecordedRequest request;
      request.replayBeacon = read(*it);
      EXPECT_EQ(request.replayBeacon->identifier, read(parts[0]).identifier);
      arrived.push_back(request);
    }
    EXPECT_EQ(qvx::testing::joinedReplayPayload(arrived, *read(parts[0]).identifier),
              asText(c.data.data));
  }

  // Both ids, and an image's md5, are required here, even when the beacon would fit.
  for (const auto& change : std::vector<std::function<void(BeaconData&)>>{
           [](BeaconData& d) { d.md5.reset(); }, [](BeaconData& d) { d.visitorId.reset(); },
           [](BeaconData& d) { d.visitId.reset(); }}) {
    // Built anew for each change, so exactly one id is missing each time. The 20 bytes are far
    // below the maximum, so the refusal does not come from the size.
    BeaconData data = image();
    change(data);
    serializer_.setMaxBeaconSize(153600);
    try {
      serializer_.serialize(data);
      ADD_FAILURE() << "serialized without a required id";
    } catch (const ReplayError& error) {
      EXPECT_TRUE(
          error.is(BeaconSerializerError::kName, BeaconSerializerError::nonUtf8CharacterError));
    }
  }
}

TEST_F(BeaconSerializerTest, TheSinglePathTakesExactlyTheMaximum) {
  const auto beacon = serializer_.serializeSingle(reason(1));
  // The limit is taken from a real beacon. This works because only the identifier changes between
  // calls and its length is fixed, so the next beacon has the same size.
  const auto size = static_cast<std::int64_t>(beacon[0].size());
  serializer_.setMaxBeaconSize(size);
  EXPECT_EQ(serializer_.serializeSingle(reason(1)).size(), 1u);
  // The single path does not split, so one byte less is an error, not a second part.
  serializer_.setMaxBeaconSize(size - 1);
  try {
    serializer_.serializeSingle(reason(1));
    ADD_FAILURE() << "one byte too long was written";
  } catch (const ReplayError& error) {
    EXPECT_TRUE(error.is(BeaconSerializerError::kName, BeaconSerializerError::unsplittableBeacon));
  }
  // A maximum of 0 means no limit for serialize() and for the splitter, but here it refuses even
  // one byte of payload.
  BeaconSerializerTag fresh(0, 0);
  EXPECT_THROW(fresh.serializeSingle(reason(0)), ReplayError) << "a new serializer refuses all";
  // An absent id on this path just leaves its tag out.
  BeaconData noIds = reason(0);
  noIds.visitorId.reset();
  noIds.visitId.reset();
  serializer_.setMaxBeaconSize(153600);
  const auto full = read(serializer_.serializeSingle(reason(0))[0]);
  const auto bare = read(serializer_.serializeSingle(noIds)[0]);
  EXPECT_FALSE(bare.visitorId.has_value());
  EXPECT_FALSE(bare.visitId.has_value());
  EXPECT_EQ(full.tags().size(), bare.tags().size() + 2);
}

}  // namespace beacon_serializer_test
}  // namespace qvx::replay
