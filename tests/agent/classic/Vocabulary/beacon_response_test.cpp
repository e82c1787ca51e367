/*
 * Pushes server configuration answers through the sanitizer and the response model and pins what
 * each yields. An answer arrives as JSON or as key=value text, is repaired, and then overlays a
 * response that starts from built-in defaults, while the changed keys are collected along the way.
 * The tests follow that path: sanitizing alone first, then whole answers, then merging two
 * responses and writing one back as a dictionary. Parts handed out by a response are live handles,
 * so an update made through a part shows in its response. Comparisons are mostly strict about
 * value kinds, so a boolean, an integer and a double of equal value are not interchangeable in the
 * tables.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_beacon_response.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_beacon_response_sanitizer.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/number_reading.h"
#include "tests/agent/classic/Communication/config_fixture.h"

namespace qvx::testing {
namespace {

using platform::Value;
using platform::ValueDict;

// A text that does not parse records a failure with the text itself and yields a none Value, so
// the calling test runs on instead of stopping.
Value parse(const std::string& json) {
  auto parsed = platform::JSONSerialization::jsonObjectWithData(json);
  EXPECT_TRUE(parsed.ok()) << json;
  return parsed.ok() ? parsed.value() : Value();
}

// Drops the order of the changed keys but keeps duplicates. A set would lose them, and a name such
// as "capture" is listed twice when it changes in two parts.
std::multiset<std::string> keysOf(const std::vector<std::string>& keys) {
  return {keys.begin(), keys.end()};
}

class BeaconResponseTest : public ConfigTest {};

// Each row wraps a single value in an otherwise empty answer, so one rule is seen at a time. For
// sendIntervalSec, 10 passes while 5 and 121 fall back to 120, and the text "60" turns into the
// number 60.
TEST_F(BeaconResponseTest, SanitiserRepairsValuesAndKeepsAcceptedKinds) {
  struct Case {
    const char* part;
    const char* key;
    Value in;
    Value out;  // none: the key stays missing
  };
  // Text is read as an integer where numbers keep their fraction: trafficControlPercentage 50.5
  // stays 50.5, but "50.5" becomes 50. Kinds matter too: capture keeps false and 1.0 as given,
  // whereas switchServer keeps true but turns false into the integer 0. A serverId of 2147483648,
  // one above the largest 32-bit signed integer, becomes 1.
  const Case cases[] = {
      {"zazozaVozivConfig", "sendIntervalSec", 5, 120},
      {"zazozaVozivConfig", "sendIntervalSec", 121, 120},
      {"zazozaVozivConfig", "sendIntervalSec", 10, 10},
      {"zazozaVozivConfig", "sendIntervalSec", "60", 60},
      {"zazozaVozivConfig", "sendIntervalSec", "none", 120},
      {"zazozaVozivConfig", "sendIntervalSec", Value::null(), 120},
      {"zazozaVozivConfig", "sendIntervalSec", Value::array({10}), 120},
      {"zazozaVozivConfig", "maxCachedCrashesCount", 101, 0},
      {"appConfig", "trafficControlPercentage", 0, 100},
      {"appConfig", "trafficControlPercentage", 50.5, 50.5},
      {"appConfig", "trafficControlPercentage", "50.5", 50},
      {"appConfig", "capture", false, false},
      {"appConfig", "capture", 2, 1},
      {"appConfig", "capture", 1.0, 1.0},
      {"appConfig", "applicationId", 7, 7},  // not checked
      {"dynamicConfig", "switchServer", true, true},
      {"dynamicConfig", "switchServer", false, 0},
      {"dynamicConfig", "switchServer", 2, 0},
      {"dynamicConfig", "status", "error", "error"},
      {"dynamicConfig", "status", "fine", "OK"},
      {"dynamicConfig", "status", 1, "OK"},
      {"dynamicConfig", "serverId", 0, 1},
      {"dynamicConfig", "serverId", 2147483648LL, 1},
  };
  for (const Case& c : cases) {
    // Names the part, key and input in a failure message, since all rows share the same
    // expectation line.
    SCOPED_TRACE(std::string(c.part) + "." + c.key + " = " + c.in.description());
    Value answer = Value::dict({{c.part, Value::dict({{c.key, c.in}})}});
    const Value out(QVXBeaconResponseSanitizer::sanitizeDict(answer));
    const Value& got = out[c.part][c.key];
    EXPECT_EQ(got, c.out) << got.description();  // == keeps kinds apart
  }
}

TEST_F(BeaconResponseTest, SanitiserInsertsMultiplicityDropsUnknownKeysAndReportsVisitStoreVersion) {
  const Value answer = parse(
      R"({"revision":4,"errorCode":1,"timestamp":"77","dynamicConfig":{},"zazozaVozivConfig":{"visitStoreVersion":3},"appConfig":[1]})");
  const Value out(QVXBeaconResponseSanitizer::sanitizeDict(answer));
  // The unknown keys revision and errorCode are gone, and so is appConfig, which came as an array
  // instead of a dictionary. The timestamp stays text, the empty dynamicConfig gains multiplicity
  // 1, and visitStoreVersion 3 is replaced by 2.
  EXPECT_EQ(out, parse(R"({"timestamp":"77","dynamicConfig":{"multiplicity":1},"zazozaVozivConfig":{"visitStoreVersion":2}})"));
  EXPECT_EQ(monitored("SelfMonitoringUnexpectedVisitStoreVersion"), 1u);
  EXPECT_EQ(linesWith("unexpected visitstore version - expected '2' but received '3.").size(), 1u);

  // A version given as text reading 2 passes; one without an integer reading is repaired quietly.
  for (const char* json : {R"({"zazozaVozivConfig":{"visitStoreVersion":"2"}})",
                           R"({"zazozaVozivConfig":{"visitStoreVersion":null}})",
                           R"({"zazozaVozivConfig":{"visitStoreVersion":{}}})"}) {
    const Value repaired(QVXBeaconResponseSanitizer::sanitizeDict(parse(json)));
    // Compared by number because the accepted "2" may still be text, and == would tell it apart
    // from the integer 2.
    EXPECT_TRUE(platform::numericallyEqual(repaired["zazozaVozivConfig"]["visitStoreVersion"], 2));
  }
  // The count is still the one from the first answer, which shows that none of the three answers
  // in the loop added a report.
  EXPECT_EQ(monitored("SelfMonitoringUnexpectedVisitStoreVersion"), 1u);
}

// Every row checks two things: which keys are reported as changed, and what the finished response
// then reads. An empty answer must equal the basic response and change nothing.
TEST_F(BeaconResponseTest, AnswersBecomeResponses) {
  struct Case {
    const char* answer;
    std::multiset<std::string> changed;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*check)(const QVXBeaconResponse&);
  };
  const Case cases[] = {
      {"{}", {}, [](const QVXBeaconResponse& r) { EXPECT_TRUE(r.isEqual(QVXBeaconResponse::basicResponse())); }},
      {R"({"appConfig":{"capture":0}})",
       {"capture", "trafficControlPercentage", "applicationId", "gen3Enabled"},
       [](const QVXBeaconResponse& r) {
         EXPECT_EQ(r.appConfig()->value("capture"), Value(0));
         // Once an answer contains appConfig, the keys it leaves out lose their defaults and read
         // as none. That is why they are listed as changed although the answer never mentions
         // them.
         EXPECT_TRUE(r.appConfig()->value("trafficControlPercentage").isNone());
         EXPECT_TRUE(r.appConfig()->value("gen3Enabled").isNone());
         // The defaults of a part the answer does not contain stay in place. The same holds one
         // level down, where the nested replayConfig keeps its 1440.
         EXPECT_EQ(r.zazozaVozivConfig()->integerValue("sendIntervalSec"), 120);
         EXPECT_EQ(r.appConfig()->part("replayConfig")->integerValue("imageRetentionTimeInMinutes"), 1440);
       }},
      {R"({"dynamicConfig":{"serverId":5}})", {"serverId", "multiplicity"},
       [](const QVXBeaconResponse& r) {
         // Only serverId was sent, but the sanitizer adds multiplicity to a dynamicConfig without
         // one, so both are listed. Status and switchServer keep their defaults here, unlike
         // left-out keys in appConfig.
         EXPECT_EQ(r.dynamicConfig()->value("serverId"), Value(5));
         EXPECT_EQ(r.dynamicConfig()->value("status"), Value("OK"));
         EXPECT_EQ(r.dynamicConfig()->value("switchServer"), Value(false));
       }},
      {R"({"appConfig":{"replayConfig":{"capture":1}},"zazozaVozivConfig":{"replayConfig":{}}})",
       {"capture", "trafficControlPercentage", "applicationId", "gen3Enabled", "replayConfig",
        "capture", "selfmonitoring", "maxEventsPerSession", "maxSessionDurationMins",
        "sendIntervalSec", "sessionTimeoutSec", "maxBeaconSizeKb", "visitStoreVersion",
        "maxCachedCrashesCount", "replayConfig"},
       [](const QVXBeaconResponse& r) {
         // "capture" is listed twice, for appConfig and for the replayConfig inside it, and
         // "replayConfig" twice, once for each outer part. The appConfig copy has no
         // imageRetentionTimeInMinutes after the update, while the empty one in zazozaVozivConfig
         // still reads a value for each key checked below.
         const auto appReplay = r.appConfig()->part("replayConfig");
         EXPECT_EQ(appReplay->value("capture"), Value(1));
         EXPECT_TRUE(appReplay->value("imageRetentionTimeInMinutes").isNone());
         const auto replay = r.zazozaVozivConfig()->part("replayConfig");
         EXPECT_EQ(replay->value("protocolVersion"), Value(1));
         EXPECT_EQ(replay->value("selfmonitoring"), Value(0));
         EXPECT_EQ(replay->value("colorMasking"), Value(true));
       }},
      {R"({"timestamp":"1234.5","dynamicConfig":{}})", {"timestamp", "multiplicity"},
       [](const QVXBeaconResponse& r) { EXPECT_EQ(r.timestamp(), 1234.5); }},
      {R"({"timestamp":{},"dynamicConfig":{}})", {"multiplicity"},
       [](const QVXBeaconResponse& r) { EXPECT_EQ(r.timestamp(), 0); }},
      {"type=m&tc=150&mp=-3&cp=0", {"capture", "trafficControlPercentage", "multiplicity"},
       [](const QVXBeaconResponse& r) {
         // In the key=value form tc is capped, 150 to 100, and mp is raised, -3 to 1.
         EXPECT_EQ(r.appConfig()->value("trafficControlPercentage"), Value(100));
         EXPECT_EQ(r.dynamicConfig()->value("multiplicity"), Value(1));
         EXPECT_EQ(r.appConfig()->value("capture"), Value(0));
         // This 150 is not the tc value from the answer: maxBeaconSizeKb is missing from the
         // changed keys, so it is the default.
         EXPECT_EQ(r.zazozaVozivConfig()->integerValue("maxBeaconSizeKb"), 150);
       }},
      {"type=x&cp=0", {}, [](const QVXBeaconResponse& r) { EXPECT_TRUE(r.appConfig()->boolValue("capture")); }},
      {"cp=0", {}, [](const QVXBeaconResponse& r) { EXPECT_TRUE(r.appConfig()->boolValue("capture")); }},
  };
  // The last two rows carry cp=0 but not type=m, so the whole text is ignored: nothing is listed
  // and capture stays on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const QVXBeaconResponse response = QVXBeaconResponse::responseFromData(c.answer);
    EXPECT_EQ(keysOf(response.changedKeys()), c.changed);
    c.check(response);
  }
  // Searched after the whole table has run, so a count of one also shows that no other row logged
  // the same adjustment.
  EXPECT_EQ(linesWith("] To high 'tc' value: 150 , using 100 ").size(), 1u);
  EXPECT_EQ(linesWith("] To low 'ml' value: -3  using 1 ").size(), 1u);
}

// Updates the part directly instead of going through responseFromData, so the bounds are shown to
// hold on this road as well. Two taps are raised to 3 and a duration of -5 to 0, while the two
// keys left out read 100 and 300.
TEST_F(BeaconResponseTest, RageTapValuesAreBounded) {
  QVXBeaconResponse response = QVXBeaconResponse::basicResponse();
  const Value update = parse(R"({"rageTapConfig":{"minimumNumberOfTaps":2,"tapDuration":-5}})");
  response.zazozaVozivConfig()->updateUsingDictionary(&update);
  const auto rage = response.zazozaVozivConfig()->part("rageTapConfig");
  EXPECT_EQ(rage->integerValue("minimumNumberOfTaps"), 3);
  EXPECT_EQ(rage->integerValue("tapDuration"), 0);
  EXPECT_EQ(rage->integerValue("dispersionRadius"), 100);
  EXPECT_EQ(rage->integerValue("timespanDifference"), 300);
}

// An empty application id matches whatever id is asked for, and so does an answer without
// appConfig, as the two status rows show. Only a different, non-empty id is refused, and a refused
// id does not affect configOK.
TEST_F(BeaconResponseTest, AppIdAndStatusIgnoreLetterCase) {
  struct Case {
    const char* answer;
    bool matches, ok, error;
  };
  const Case cases[] = {
      {R"({"appConfig":{"applicationId":""}})", true, true, false},
      {R"({"appConfig":{"applicationId":"App-ID"}})", true, true, false},
      {R"({"appConfig":{"applicationId":"other"}})", false, true, false},
      {R"({"dynamicConfig":{"status":"ERROR"}})", true, false, true},
      {R"({"dynamicConfig":{"status":"ok"}})", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto r = QVXBeaconResponse::responseFromData(c.answer);
    EXPECT_EQ(r.matchesAppId("app-id"), c.matches);
    EXPECT_EQ(r.configOK(), c.ok);
    EXPECT_EQ(r.isErrorResponse(), c.error);
  }
}

TEST_F(BeaconResponseTest, MergeListsExactlyTheKeysThatDiffer) {
  const QVXBeaconResponse current = QVXBeaconResponse::responseFromData(
      R"({"zazozaVozivConfig":{"sendIntervalSec":60,"rageTapConfig":{"tapDuration":50}},"dynamicConfig":{"serverId":3}})");

  // Nothing updated on the other side: equal, nothing changed.
  const auto same = current.mergedWith(current.copyResponse());
  // Merging a response with its own copy must be a no-op, both in the values and in the list of
  // changed keys.
  EXPECT_TRUE(same.isEqual(current));
  EXPECT_TRUE(same.changedKeys().empty());

  // The same values again add nothing; a new server id and a new rage-tap value do.
  QVXBeaconResponse update = current.copyResponse();
  // The parsed value is the integer 3 and this one is the double 3.0. The merge compares them as
  // numbers, so serverId does not appear in the expected list.
  update.dynamicConfig()->setLeaf("serverId", 3.0);
  update.dynamicConfig()->setLeaf("status", "ERROR");
  const Value rage = parse(R"({"tapDuration":70})");
  update.zazozaVozivConfig()->part("rageTapConfig")->updateUsingDictionary(&rage);
  const auto merged = current.mergedWith(update);
  // A part that differs is listed under its key, beside the keys that differ inside it.
  EXPECT_EQ(keysOf(merged.changedKeys()),
            (std::multiset<std::string>{"dynamicConfig", "status", "zazozaVozivConfig",
                                        "rageTapConfig", "tapDuration"}));
  EXPECT_EQ(merged.zazozaVozivConfig()->part("rageTapConfig")->integerValue("tapDuration"), 70);
  // sendIntervalSec is 60 on both sides, so the merge must neither list it nor fall back to the
  // default of 120.
  EXPECT_EQ(merged.zazozaVozivConfig()->integerValue("sendIntervalSec"), 60);
  EXPECT_TRUE(merged.isErrorResponse());
  // The receiver is unchanged.
  EXPECT_EQ(current.zazozaVozivConfig()->part("rageTapConfig")->integerValue("tapDuration"), 50);

  // Merging into a response with out-of-range values repairs them first.
  QVXBeaconResponse broken = current.copyResponse();
  // Plants a value below the accepted range, in which 10 passes and 5 does not. The merge has to
  // bring it back to 120.
  broken.zazozaVozivConfig()->setLeaf("sendIntervalSec", 1);
  const auto repaired = broken.responseByMergingResponse(QVXBeaconResponse::basicResponse());
  EXPECT_EQ(repaired.zazozaVozivConfig()->integerValue("sendIntervalSec"), 120);

  // asDictionary reads back as the same response.
  const Value dict = merged.asDictionary();
  // Merged carries non-default values at several depths, such as tapDuration 70 and the ERROR
  // status, so a key lost while writing or reading would make the two differ.
  EXPECT_TRUE(QVXBeaconResponse::initWithJSONDictionary(&dict).isEqual(merged));
}

TEST_F(BeaconResponseTest, HostileAnswersNeverBreakTheModel) {
  // Covers JSON that is no dictionary, parts and values of the wrong kind, numbers far beyond any
  // integer range, pairs with empty names or values, bytes that are not UTF-8, and no text at all.
  const char* answers[] = {
      "[1,2]",
      "\"text\"",
      "17",
      R"({"appConfig":[],"dynamicConfig":"x","zazozaVozivConfig":null,"timestamp":[1]})",
      R"({"appConfig":{"capture":[1],"applicationId":{"a":1},"replayConfig":5}})",
      R"({"zazozaVozivConfig":{"rageTapConfig":[],"replayConfig":{"colorMasking":null}}})",
      R"({"zazozaVozivConfig":{"maxSessionDurationMins":1e300,"sendIntervalSec":-1e300}})",
      R"({"dynamicConfig":{"multiplicity":65536,"serverId":"99999999999999999999"}})",
      "type=m&tc=99999999999999999999&mp=&id=-99999999999999999999&=&&==",
      "\xff\xfe=\x01",
      "",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    const auto r = QVXBeaconResponse::responseFromData(answer);
    // Users of a response dereference the parts directly, as the next line does, so all three must
    // exist whatever the answer was.
    EXPECT_TRUE(r.appConfig() && r.dynamicConfig() && r.zazozaVozivConfig());
    // One of the answers sets colorMasking to null; a boolean has to come back even then.
    EXPECT_TRUE(r.zazozaVozivConfig()->part("replayConfig")->value("colorMasking").isBool());
    (void)r.description();
    (void)r.asDictionary();
  }
  // 16-bit readings saturate: multiplicity 65536 is not 0.
  const auto big = QVXBeaconResponse::responseFromData(R"({"dynamicConfig":{"multiplicity":65536}})");
  EXPECT_EQ(big.dynamicConfig()->uint16Value("multiplicity"), 65535);
}

// Pairs are split but not decoded, so "%41" does not become "A". For a repeated name the later
// a=7x is what reads back, "b" without an equals sign is not stored, and "=v" is kept under the
// empty name.
TEST(ParameterContainerTest, ReadsPairsAsWritten) {
  const auto params = QVXParameterContainer::parse("a=1=2&b&c=%41&a=7x&=v&d=");
  EXPECT_EQ(params.stringFor("a"), "7x");
  EXPECT_FALSE(params.has("b"));
  EXPECT_EQ(params.stringFor("c"), "%41");
  EXPECT_EQ(params.stringFor(""), "v");
  EXPECT_EQ(params.stringFor("d"), "");
  // A number is read from the leading digits, so "7x" gives 7.
  EXPECT_EQ(params.numberFor("a"), 7);
  EXPECT_EQ(params.numberFor("zz"), std::nullopt);
  EXPECT_EQ(params.integerFor("zz", 5), 5);
  // The fallback is for missing names only. "d" is present with empty text, so it reads 0, while
  // "zz" above gets its 5.
  EXPECT_EQ(params.longLongFor("d", 5), 0);
  // The function passed in is applied to the names as they are stored, so "X" can be found as "x".
  const auto filtered = QVXParameterContainer::parse("X=1", [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(c));
    return s;
  });
  EXPECT_TRUE(filtered.has("x"));
}

}  // namespace
}  // namespace qvx::testing
