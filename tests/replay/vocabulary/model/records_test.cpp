/*
 * Checks how visit texts, record identity, raw enumeration values and coded self-monitoring data
 * behave at their edges, along with logs, checkpoints, mapper errors and the mapper concepts.
 * Larger sets of inputs sit in tables, and each check prints the row's text or name so that a
 * failure can be traced to it. Refused input is expected as a thrown ReplayError, which carries a
 * MapperError code for visit texts and a platform error for coded records. The tests share no
 * fixture, so each one builds the records it needs. The fake mapper at the end is checked by the
 * compiler and is not run.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/values/date.h"
#include "platform/foundation/values/json_serialization.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/mapper.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/checkpoint.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/log.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/mapper_error.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/record_enumerations.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/self_monitoring_serialized_data.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/transmission_mode.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"

namespace qvx::replay {
namespace records_test {

// Writing and reading are not exact opposites: a sequence of -7 is written as "12", which reads
// back as -1.
TEST(ReplayRecords, SessionTextsAreWrittenAndReadBack) {
  struct WriteCase {
    std::int64_t seq;
    const char* text;
  };
  // A negative sequence means that there is none and leaves out the hyphen as well. Zero is a real
  // sequence and is written, as "12-0".
  for (const auto& c : std::vector<WriteCase>{{3, "12-3"}, {0, "12-0"}, {-1, "12"}, {-7, "12"}}) {
    EXPECT_EQ(VisitId::makeVisitId(12, c.seq), c.text) << c.seq;
  }
  EXPECT_EQ((VisitId{"4711", 12, 3}).visitText(), "4711_12-3");
  EXPECT_EQ((VisitId{"4711", 12, -1}).visitText(), "4711_12");

  struct ReadCase {
    const char* text;
    std::int64_t sessionId;
    std::int64_t sessionSeq;
  };
  // Only the first part has to be a number. A second part that is missing, empty, not a number or
  // too large gives -1, as in the last row, whose sequence is one above INT64_MAX. A plus sign is
  // accepted in either part, and a third part is ignored.
  const std::vector<ReadCase> readable = {
      {"12-3", 12, 3},
      {"12", 12, -1},
      {"12-abc", 12, -1},
      {"+7", 7, -1},
      {"12-3-9", 12, 3},
      {"12-", 12, -1},
      {"12-+4", 12, 4},
      {"9223372036854775807", INT64_MAX, -1},
      {"1-9223372036854775808", 1, -1},
  };
  for (const auto& c : readable) {
    EXPECT_EQ(VisitId::parseSessionId(c.text),
              (VisitId::ParsedSessionId{c.sessionId, c.sessionSeq}))
        << c.text;
  }
  // A first part that can't be read is an error, with no fallback as for the second. The first
  // text is one above INT64_MAX, "-5-2" has nothing before its first hyphen, and spaces or a
  // decimal point are not skipped.
  for (const char* text : {"9223372036854775808", "abc", "", "+", "-5-2", " 12", "12 ", "1.5"}) {
    try {
      VisitId::parseSessionId(text);
      // Reached only when nothing was thrown. Without it, a text that was wrongly accepted would
      // pass unnoticed.
      ADD_FAILURE() << "read: " << text;
    } catch (const ReplayError& error) {
      EXPECT_TRUE(error.is(MapperError::kName, MapperError::invalidSessionId)) << text;
      EXPECT_EQ(error.description(), "Invalid sessionId received from DBSession object");
    }
  }
}

TEST(ReplayRecords, RecordsAreEqualByIdentifierAcrossClassesAndASetKeepsTheFirst) {
  auto session = std::make_shared<Session>(VisitId{"1", 2, 3}, SessionState::recording, 390, 844);
  auto image = std::make_shared<SessionImage>("abc");
  Log log("1_2-3", platform::Date(5), "line");
  EXPECT_EQ(session->identifier().size(), 36u);
  // Compares the identifier with an upper-case copy of itself, so a lower-case hexadecimal digit
  // fails. Digits and hyphens are left as they are by toupper.
  EXPECT_EQ(session->identifier(), [&] {
    std::string upper = session->identifier();
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // step through unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
  }());
  // The two records are of different classes, so the casts select the comparison of their common
  // base.
  EXPECT_NE(static_cast<const IdentifiedModel&>(*session),
            static_cast<const IdentifiedModel&>(log));
  // Only the identifier is made the same. The session and the image then count as equal although
  // they have nothing else in common.
  image->setIdentifier(session->identifier());
  EXPECT_EQ(static_cast<const IdentifiedModel&>(*session),
            static_cast<const IdentifiedModel&>(*image));
  // Equal records need equal hashes, or a hashed container could keep both of them.
  EXPECT_EQ(IdentifiedModelHash{}(*session), IdentifiedModelHash{}(*image));
  // The order follows the identifier's text. Even a UUID that begins with "0" is longer than this
  // one character and so sorts after it.
  log.setIdentifier("0");  // before every UUID text
  EXPECT_LT(static_cast<const IdentifiedModel&>(log), static_cast<const IdentifiedModel&>(*image));

  auto first = std::make_shared<SessionImage>("first");
  auto twin = std::make_shared<SessionImage>("twin");
  twin->setIdentifier(first->identifier());
  EXPECT_TRUE(session->addImage(first));
  EXPECT_FALSE(session->addImage(twin));
  ASSERT_EQ(session->images().size(), 1u);
  // Both images have the same identifier, so the screenshot id is what shows that the first one
  // stayed and was not replaced.
  EXPECT_EQ(session->images()[0]->screenshotId(), "first");
  EXPECT_EQ(first->session(), session);
  EXPECT_EQ(twin->session(), nullptr);
  // A child that outlives its session sees none.
  session.reset();
  EXPECT_EQ(first->session(), nullptr);
}

TEST(ReplayRecords, ANewSessionStartsEmptyAndCountsAScreenshotOnce) {
  auto session = std::make_shared<Session>(VisitId{"1", 2, 3}, SessionState::full, 390, 844);
  EXPECT_TRUE(session->images().empty());
  EXPECT_TRUE(session->countedScreenshotIds().empty());
  EXPECT_FALSE(session->isPartiallySent());
  EXPECT_FALSE(session->didCrash());
  EXPECT_EQ(session->lastEventTimestamp(), std::nullopt);
  // The result tells whether the id was new. The second call returns false and leaves the set as
  // it was, so a caller can count a screenshot on true alone.
  EXPECT_TRUE(session->markScreenshotIdCounted("id"));
  EXPECT_FALSE(session->markScreenshotIdCounted("id"));
  EXPECT_EQ(session->countedScreenshotIds(), std::set<std::string>{"id"});
  session->setLastEventTimestamp(platform::Date(10));
  EXPECT_EQ(session->lastEventTimestamp(), platform::Date(10));
}

TEST(ReplayRecords, RawValuesAcceptExactlyTheirCases) {
  // Runs one step past each end: 0 to 3 are states, while -1 and 4 must give no value.
  for (std::int16_t raw = -1; raw <= 4; ++raw) {
    const bool known = raw >= 0 && raw <= 3;
    EXPECT_EQ(sessionStateFromRawValue(raw).has_value(), known) << raw;
  }
  EXPECT_EQ(description(SessionState::trimCrash), "Trim Crash");
  EXPECT_EQ(description(SessionState::recording), "Recording");
  EXPECT_EQ(description(SessionState::full), "Full");
  EXPECT_EQ(description(SessionState::fullCrash), "Full crash");

  // The enumerations have different types, so each row hides its own behind a plain function
  // pointer, to which a lambda without captures converts. The member last is the highest raw value
  // accepted, with 0 as the lowest.
  struct RangeCase {
    const char* name;
    std::optional<std::int16_t> (*read)(std::int16_t);
    std::int16_t last;
  };
  // Each lambda turns the number into a case and the case back into a number, so a case that is
  // accepted but mapped to another number is found too.
  const std::vector<RangeCase> cases = {
      {"MaskingLevelType",
       [](std::int16_t v) -> std::optional<std::int16_t> {
         if (auto e = maskingLevelTypeFromRawValue(v)) return rawValue(*e);
         return std::nullopt;
       },
       2},
      {"MaskingRule",
       [](std::int16_t v) -> std::optional<std::int16_t> {
         if (auto e = maskingRuleFromRawValue(v)) return rawValue(*e);
         return std::nullopt;
       },
       6},
      {"SelfMonitoringType",
       [](std::int16_t v) -> std::optional<std::int16_t> {
         if (auto e = selfMonitoringTypeFromRawValue(v)) return rawValue(*e);
         return std::nullopt;
       },
       0},
      {"POI",
       [](std::int16_t v) -> std::optional<std::int16_t> {
         if (auto e = poiFromRawValue(v)) return rawValue(*e);
         return std::nullopt;
       },
       0},
      {"SwitchViewAction",
       [](std::int16_t v) -> std::optional<std::int16_t> {
         if (auto e = switchViewActionFromRawValue(v)) return rawValue(*e);
         return std::nullopt;
       },
       2},
      {"LifecycleAction",
       [](std::int16_t v) -> std::optional<std::int16_t> {
         if (auto e = lifecycleActionFromRawValue(v)) return rawValue(*e);
         return std::nullopt;
       },
       1},
      {"AlertViewAction",
       [](std::int16_t v) -> std::optional<std::int16_t> {
         if (auto e = alertViewActionFromRawValue(v)) return rawValue(*e);
         return std::nullopt;
       },
       1},
      {"TransmissionMode",
       [](std::int16_t v) -> std::optional<std::int16_t> {
         if (auto e = transmissionModeFromRawValue(v)) return static_cast<std::int16_t>(*e);
         return std::nullopt;
       },
       1},
  };
  for (const auto& c : cases) {
    // The upper bound 8 lies beyond the largest last in the table, 6, so every row is also tried
    // above its range. For POI, for example, 0 is accepted and -1 and 1 to 8 are refused.
    for (std::int16_t v = -1; v <= 8; ++v) {
      const auto read = c.read(v);
      if (v >= 0 && v <= c.last) {
        // An empty optional is unequal to any number, so a case that is wrongly refused fails here
        // as well.
        EXPECT_EQ(read, v) << c.name << " " << v;
      } else {
        EXPECT_EQ(read, std::nullopt) << c.name << " " << v;
      }
    }
  }
  // The list must hold the rules in the order of their raw values without a gap: seven entries for
  // 0 to 6, the same range as the MaskingRule row above.
  ASSERT_EQ(kAllMaskingRules.size(), 7u);
  for (std::size_t i = 0; i < kAllMaskingRules.size(); ++i) {
    EXPECT_EQ(rawValue(kAllMaskingRules[i]), static_cast<std::int16_t>(i));
  }
  EXPECT_EQ(rawValue(TransmissionMode::wifiOnly), 1);
}

TEST(ReplayRecords, SelfMonitoringRecordsCodeTheirFieldsAndNotTheIdentifier) {
  const SelfMonitoringSerializedData withoutVisit(std::nullopt, platform::Date(1700000000.25),
                                                  "{}");
  const platform::ValueDict coded = withoutVisit.encode();
  // A missing visit id leaves out its key altogether and is not written as null.
  EXPECT_EQ(coded.count("visitId"), 0u);
  EXPECT_EQ(coded.count("identifier"), 0u);
  // The date is coded as the number it was made from. The fractions .25 and .5 used in this test
  // are exact in binary, so comparing for equality is sound.
  EXPECT_EQ(coded.at("creationTime"), platform::Value(1700000000.25));
  EXPECT_EQ(coded.at("type"), platform::Value(0));
  const auto decoded = SelfMonitoringSerializedData::decode(coded);
  EXPECT_EQ(decoded->visitId(), std::nullopt);
  // The identifier is not coded, so the decoded record has a new one and does not count as equal
  // to its source.
  EXPECT_NE(decoded->identifier(), withoutVisit.identifier());

  // Through JSON text and back, as the upload stores it.
  const SelfMonitoringSerializedData withVisit("4711_12-3", platform::Date(1700000000.5), "data");
  const auto json = platform::JSONSerialization::dataWithJSONObject(withVisit.encode());
  ASSERT_TRUE(json.ok());
  const auto reread = platform::JSONSerialization::jsonObjectWithData(*json);
  // The next step dereferences the dictionary pointer, so the test must stop here if the text did
  // not read back as a dictionary.
  ASSERT_TRUE(reread.ok() && (*reread).isDict());
  const auto roundTrip = SelfMonitoringSerializedData::decode(*(*reread).dictPtr());
  EXPECT_EQ(roundTrip->visitId(), "4711_12-3");
  EXPECT_EQ(roundTrip->creationTime(), platform::Date(1700000000.5));
  EXPECT_EQ(roundTrip->data(), "data");
  EXPECT_EQ(roundTrip->type(), SelfMonitoringType::screenshotMetrics);

  struct BadCase {
    const char* name;
    platform::ValueDict coded;
    std::int64_t code;
  };
  // Changes a copy of the valid coded record, so each bad case differs from a readable one in a
  // single key and its error can only come from that key.
  auto with = [&coded](const char* key, platform::Value value) {
    platform::ValueDict changed = coded;
    changed[key] = std::move(value);
    return changed;
  };
  auto without = [&coded](const char* key) {
    platform::ValueDict changed = coded;
    changed.erase(key);
    return changed;
  };
  // A value that is present but unusable gives 4864, a required one that is missing or null gives
  // 4865. The number 1 in the first row has the right kind but is no case of SelfMonitoringType,
  // which accepts only 0.
  const std::vector<BadCase> bad = {
      {"type 1", with("type", 1), 4864},
      {"type as text", with("type", "0"), 4864},
      {"no data", without("data"), 4865},
      {"null data", with("data", platform::Value::null()), 4865},
      {"no type", without("type"), 4865},
      {"no creation time", without("creationTime"), 4865},
      {"text date", with("creationTime", "2023-11-14 22:13:20 +0000"), 4864},
      {"visit id as number", with("visitId", 7), 4864},
  };
  for (const auto& c : bad) {
    try {
      SelfMonitoringSerializedData::decode(c.coded);
      ADD_FAILURE() << c.name;
    } catch (const ReplayError& error) {
      // The next line dereferences the platform error, so a ReplayError without one has to end the
      // test here.
      ASSERT_TRUE(error.platformError().has_value()) << c.name;
      EXPECT_EQ(error.platformError()->domain(), "NSCocoaErrorDomain") << c.name;
      EXPECT_EQ(error.code(), c.code) << c.name;
    }
  }
  // The visit id is optional: null reads as no visit, while null for "data" is an error in the
  // table above.
  EXPECT_EQ(
      SelfMonitoringSerializedData::decode(with("visitId", platform::Value::null()))->visitId(),
      std::nullopt);
}

TEST(ReplayRecords, LogsAndCheckpointsKeepWhatTheyWereMadeWith) {
  const Log log("4711_12-3", platform::Date(42), "Session state updated to Full");
  EXPECT_EQ(log.visitId(), "4711_12-3");
  EXPECT_EQ(log.time(), platform::Date(42));
  EXPECT_EQ(log.value(), "Session state updated to Full");
  const Checkpoint point(platform::Date(1), 10, 20, 3.5);
  EXPECT_EQ(point.x(), 10);
  EXPECT_EQ(point.y(), 20);
  EXPECT_EQ(point.uiTouchTimestamp(), 3.5);
  // No gesture was passed to the constructor, so the pointer is null and a reader of a checkpoint
  // has to allow for that.
  EXPECT_EQ(point.gestureEvent(), nullptr);
}

// A mapper in the shape the object store client expects, for the compile-time requirements.
struct FakeRow {
  // The row stores nothing of a log but its identifier, so toModel() has to fill in the visit id,
  // time and text with fixed values.
  std::string agentIdentifier;
};
struct FakeContext {};
struct FakeLogMapper {
  using Model = Log;
  using Entity = FakeRow;
  using Context = FakeContext;
  std::shared_ptr<FakeRow> toEntity(const Log& log, FakeContext&) {
    return std::make_shared<FakeRow>(FakeRow{log.identifier()});
  }
  std::shared_ptr<Log> toModel(const FakeRow& row) {
    auto log = std::make_shared<Log>("v", platform::Date(0), "x");
    // A new log gets an identifier of its own. Replacing it with the stored one makes the model
    // equal to the log that the row was made from.
    log->setIdentifier(row.agentIdentifier);
    return log;
  }
};
// Has the same three type names as FakeLogMapper but no conversion methods, to show that the names
// alone do not meet the concepts.
struct NotAMapper {
  using Model = Log;
  using Entity = FakeRow;
  using Context = FakeContext;
};
// Checked while compiling, so a change to either concept that no longer fits this shape stops the
// build. The second line guards against a concept that accepts everything.
static_assert(PersistenceMapper<FakeLogMapper> && ModelMapper<FakeLogMapper>);
static_assert(!PersistenceMapper<NotAMapper> && !ModelMapper<NotAMapper>);

TEST(ReplayRecords, MapperErrorsCarryTheirTexts) {
  // This error puts the entity's name into its text and so has its own factory. The ones below are
  // made from their code alone and have fixed texts.
  EXPECT_EQ(MapperError::makeInvalidRelationBetweenEntityAndMapper("DBLog").description(),
            "The entity DBLog retrieved from Coredata is not the type expected by the mapper");
  EXPECT_EQ(MapperError::error(MapperError::invalidTypeOfEvent).description(),
            "Event type not found for mapping");
  EXPECT_EQ(MapperError::error(MapperError::invalidTypeOfBeacon).description(),
            "Wrong beacon type format");
  EXPECT_EQ(MapperError::error(MapperError::invalidRelationOrEntityName).description(),
            "Missing parent relation or invalid entity descriptor");
  const auto error = MapperError::error(MapperError::invalidSessionId);
  EXPECT_EQ(error.toNSError().domain(), "QuorvaneSessionReplay.MapperError");
  // The number is pinned, so adding or moving a case ahead of invalidSessionId in a way that
  // shifts its code fails here.
  EXPECT_EQ(error.code(), 4);
}

}  // namespace records_test
}  // namespace qvx::replay
