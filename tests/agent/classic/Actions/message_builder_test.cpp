/*
 * Checks the text of a beacon, from single key-value pairs up to the choice of measurements that
 * go into it. A beacon is one common section with session and device facts, followed by "&" and
 * one event section for each measurement placed. The builder walks the list in order, skips
 * entries that are too old, and stops at a size limit, at a change of common facts or at a crash
 * with a stored report. The result tells how many entries were sent and how many are done with, so
 * sent never exceeds processed. All times derive from the fixed clock of the fixture, which makes
 * exact comparison possible.
 */
#include <gtest/gtest.h>

#include "agent/classic/Quorvane/Actions/qvx_event.h"
#include "agent/classic/Quorvane/Actions/qvx_message_builder.h"
#include "agent/classic/Quorvane/Actions/qvx_self_monitoring_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"
#include "tests/agent/classic/measurement_fixture.h"

namespace qvx::testing {
namespace {

using platform::Date;

// Adds known session facts and three helpers to the measurement fixture. The expected strings
// below spell these values out, so changing one here means changing the texts there.
class MessageBuilderTest : public MeasurementTest {
 protected:
  // The base set-up runs first because the lines after it work on the session and globals that the
  // base class holds. Some values contain a blank or a comma so that URL encoding shows:
  // "AppleTV14,1" has to appear as AppleTV14%2C1.
  void SetUp() override {
    MeasurementTest::SetUp();
    session_->setAgentApiVersion("8.349.1.1007");
    session_->setApplId("app-id");
    session_->setApplName("Demo App");
    session_->setBundleIdentifier("com.example.demo");
    session_->setApplShortVersion("4.1");
    session_->setApplVersion("412");
    session_->setPhysicalMemorySize(4096);
    session_->setCpuInfo("arm64");
    session_->setOs("tvOS 17.2");
    session_->setDeviceId("AppleTV14,1");
    session_->setUserLang("en_US");
    session_->setScreenWidth(1920);
    session_->setScreenHeight(1080);
    session_->setScreenDensity(2);
    // Appears only in web request sections, as si=abc.
    globals_->setServerTimingHeader("abc");
  }

  // A measurement with every field the sections read set: it starts 10 s after the session.
  std::shared_ptr<QVXMeasurement> full(int64_t type) const {
    auto m = std::make_shared<QVXMeasurement>();
    m->setSessionIdent(session_);
    m->setEventType(type);
    m->setName("Tap on OK");
    m->setDomainName("api.example.com");
    m->setModifiedName(true);
    m->setThreadId(77);
    m->setCurrentTag(5);
    m->setEnclosingTag(3);
    // The offsets differ on purpose so that a section shows which field it read: t0=10000 comes
    // from the start, t0=9000 from lifecycleTime0, t1=1500 from the stop and t1=250 from
    // lifecycleTime1. No lifecycleTime3 is set, which is why the display sections end with t3=-1.
    const Date start = sessionStart().addingTimeInterval(10);
    m->setStartTimestamp(start);
    m->setStopTimestamp(start.addingTimeInterval(1.5));
    m->setLifecycleSequence0(11);
    m->setLifecycleSequence1(12);
    m->setLifecycleSequence2(13);
    m->setLifecycleSequence3(14);
    m->setLifecycleTime0(start.addingTimeInterval(-1));
    m->setLifecycleTime1(start.addingTimeInterval(0.25));
    m->setLifecycleTime2(start.addingTimeInterval(0.5));
    m->setCustomValue(42);
    m->setCustomValueDouble(2.5);
    m->setCustomValueString("200 OK");
    // Beyond the signed 32-bit range, so the web request section also proves that byte counts are
    // written from a wider type.
    m->setBytesSent(3'000'000'000);
    m->setBytesReceived(512);
    m->setErrorReason("boom!");
    m->setErrorValue("-7");
    m->setErrorStacktrace("a\nb\n");
    m->setErrorDescription("desc");
    m->setErrorTechnologyType("swift");
    m->setLifecycleSignalName("SIGABRT");
    m->setPortraitOrientation(true);
    m->setBatteryStrengthPercent(80);
    m->setFreeMemoryPercent(35);
    m->setConnectionType("wifi");
    m->setNetworkProtocol("802.11");
    m->setDeviceLocation("48.210X16.370");
    return m;
  }

  // A small measurement of type 10 made `age` seconds before now.
  std::shared_ptr<QVXMeasurement> named(double age, const std::string& name = "n") const {
    auto m = std::make_shared<QVXMeasurement>();
    m->setSessionIdent(session_);
    m->setEventType(QVXEventTypeNamed);
    m->setName(name);
    m->setThreadId(1);
    // Sets nothing but the start; with now() 100 seconds after the session start, an age of 1
    // gives t0=99000.
    m->setStartTimestamp(now().addingTimeInterval(-age));
    return m;
  }

  // Starts from a fresh basic response on each call, so only the size limit differs from the basic
  // configuration.
  void setMaxBeaconSizeKb(int64_t kb) {
    QVXBeaconResponse response = QVXBeaconResponse::basicResponse();
    response.zazozaVozivConfig()->setLeaf("maxBeaconSizeKb", kb);
    setConfiguration(response);
  }
};

// Fixes the order of the keys, their names and the encoding all at once. The values tv and tx are
// the session start and the sending time in milliseconds, 100 seconds apart. The last argument
// true is what adds nu=1; with false the key is absent.
TEST_F(MessageBuilderTest, CommonSectionIsByteExact) {
  const std::string expected =
      "vv=3&va=8.349.1.1007&ap=app-id&an=Demo%20App&ai=com.example.demo&vn=4.1&vb=412"
      "&tv=1714555712000&tx=1714555812000&vi=12345678901234&sn=7&ss=2&rm=4096&cp=arm64"
      "&os=tvOS%2017.2&mf=Apple&md=AppleTV14%2C1&rj=g&ul=en_US&sw=1920&sh=1080&sd=2&so=p&bl=80"
      "&fm=35&ct=wifi&np=802.11&lx=48.210X16.370&nu=1&pt=0&tt=matvos&dl=2&cl=2&mp=1&fv=pl";
  EXPECT_EQ(QVXMB_createMessageForTesting(*session_, full(10), true), expected);
}

// Values outside their range are left out as a whole pair: a battery level of 101 and a screen
// width of -1 leave no bl and no sw. Turning crash reporting off changes cl from 2 to 0 instead of
// removing it.
TEST_F(MessageBuilderTest, CommonSectionLeavesOutWhatIsMissing) {
  auto m = full(10);
  m->setBatteryStrengthPercent(101);
  m->setDeviceLocation(std::nullopt);
  m->setPortraitOrientation(false);
  session_->setScreenWidth(-1);
  session_->setReplayAgentState("1");
  setProperties({{"QVXCrashReportingEnabled", platform::Value(false)}});
  const std::string text = QVXMB_createMessageForTesting(*session_, m, false);
  EXPECT_NE(text.find("&sh=1080&sd=2&so=l&fm=35&ct=wifi&np=802.11&pt=0&"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("sw="), std::string::npos);
  EXPECT_NE(text.find("&cl=0&"), std::string::npos);
  EXPECT_TRUE(text.ends_with("&fv=pl&sr=1")) << text;

  // An empty replay state differs from one that was not set: there is no sr pair, but the text
  // ends with its separator. A battery level of 0 is a valid value and is written.
  session_->setReplayAgentState("");
  m->setBatteryStrengthPercent(0);
  const std::string emptyState = QVXMB_createMessageForTesting(*session_, m, false);
  EXPECT_TRUE(emptyState.ends_with("&fv=pl&")) << emptyState;
  EXPECT_NE(emptyState.find("&bl=0&"), std::string::npos);
}

// The last measurement has no location, so the one from the first is used. Otherwise a position
// known earlier in the same beacon would be lost.
TEST_F(MessageBuilderTest, CommonSectionTakesTheLocationOfAnEarlierMeasurement) {
  auto first = full(10);
  auto last = full(10);
  first->setDeviceLocation("1.000X2.000");
  last->setDeviceLocation(std::nullopt);
  const std::string text = createMessage(*session_, {first, last}, false);
  EXPECT_NE(text.find("&lx=1.000X2.000&pt=0"), std::string::npos) << text;
}

// Battery, connection and orientation are read from the measurements, so with none there is
// nothing to build a section from, and the text is empty.
TEST_F(MessageBuilderTest, ACommonSectionNeedsAMeasurement) {
  EXPECT_EQ(createMessage(*session_, {}, true), "");
}

// A session that starts 5 seconds after the sending time is reported through self-monitoring, but
// the common section is still built. The report names both times so that the clock shift can be
// read from it.
TEST_F(MessageBuilderTest, ASessionStartingAfterNowIsReported) {
  session_->setStartedTimestamp(now().addingTimeInterval(5));
  const std::string text = QVXMB_createMessageForTesting(*session_, full(10), false);
  EXPECT_EQ(text.rfind("vv=3&", 0), 0u);
  ASSERT_EQ(selfMonitoring_->names(),
            std::vector<std::string>{"SelfMonitoringErrorInvalidTimestamps"});
  EXPECT_EQ(selfMonitoring_->events[0].second.rfind(
                "Invalid timestamps (session start - 2024-05-01 09:30:17 +0000, transmission "
                "time - 2024-05-01 09:30:12 +0000) for the measurement: <QVXMeasurement ",
                0),
            0u)
      << selfMonitoring_->events[0].second;
}

// Every section starts with et and fw, and the type decides what follows. A web request takes na
// from the domain name, types 19 and 98 have no na, and only type 6 writes mo although the flag is
// set for all rows. A crash reuses general fields: rs is the signal name, sg the custom value and
// im the custom text. An unknown type such as 99 yields the head alone, with a trailing separator.
TEST_F(MessageBuilderTest, EventSectionsByType) {
  const std::pair<int64_t, const char*> rows[] = {
      {1, "et=1&fw=1&na=Tap%20on%20OK&it=77&ca=5&pa=3&s0=11&t0=10000&s1=12&t1=1500"},
      {6, "et=6&fw=1&na=Tap%20on%20OK&it=77&mo=1&ca=5&pa=3&s0=11&t0=10000&s1=12&t1=1500"},
      {10, "et=10&fw=1&na=Tap%20on%20OK&it=77&pa=3&s0=11&t0=10000"},
      {11, "et=11&fw=1&na=Tap%20on%20OK&it=77&pa=3&s0=11&t0=9000&vl=200%20OK"},
      {12, "et=12&fw=1&na=Tap%20on%20OK&it=77&pa=3&s0=11&t0=9000&vl=42"},
      {13, "et=13&fw=1&na=Tap%20on%20OK&it=77&pa=3&s0=11&t0=9000&vl=2.5"},
      {19, "et=19&fw=1&it=77&pa=3&s0=11&t0=10000"},
      {20, "et=20&fw=1&na=Tap%20on%20OK&it=77&ca=5&pa=3&s0=11&t0=10000&s1=12&t1=1500"},
      {21,
       "et=21&fw=1&na=Tap%20on%20OK&it=77&ca=5&pa=3&s0=11&t0=10000&s1=12&t1=250&s2=13&t2=500"
       "&s3=14&t3=-1"},
      {22, "et=22&fw=1&na=Tap%20on%20OK&it=77&ca=5&pa=3&s0=11&t0=10000&s2=13&t2=500&s3=14&t3=-1"},
      {30,
       "et=30&fw=1&na=api.example.com&it=77&pa=3&s0=11&t0=10000&s1=12&t1=1500&rc=200%20OK"
       "&bs=3000000000&br=512&si=abc"},
      {40, "et=40&fw=1&na=Tap%20on%20OK&it=77&pa=3&s0=11&t0=9000&ev=-7&tt=swift"},
      {42,
       "et=42&fw=1&na=Tap%20on%20OK&it=77&pa=3&s0=11&t0=9000&rs=boom%21&ev=-7&st=a%0Ab%0A"
       "&tt=swift"},
      {43,
       "et=43&fw=1&na=Tap%20on%20OK&it=77&pa=3&s0=11&t0=9000&rs=boom%21&ev=-7&st=a%0Ab%0A"
       "&ed=desc&tt=swift"},
      {50,
       "et=50&fw=1&na=Tap%20on%20OK&it=77&pa=3&s0=11&t0=9000&rs=SIGABRT&sg=42&tt=swift"
       "&im=200%20OK&st=a%0Ab%0A"},
      {60, "et=60&fw=1&na=Tap%20on%20OK&it=77&pa=3&s0=11&t0=10000"},
      {90, "et=90&fw=0&na=Tap%20on%20OK&it=77&pl=200%20OK&t0=10000&s0=11"},
      {97, "et=97&fw=1&na=Tap%20on%20OK&it=77&t0=10000&t1=1500&nt=42&s0=11"},
      {98, "et=98&fw=1&it=77&pl=200%20OK"},
      {99, "et=99&fw=0&na=Tap%20on%20OK&it=77&"},
  };
  for (const auto& [type, expected] : rows) {
    EXPECT_EQ(QVXMB_createEventMessageForTesting(*full(type), *session_), expected) << type;
  }
}

TEST_F(MessageBuilderTest, SectionsCountFromTheirOwnReferenceAndLeaveOutEmptyTexts) {
  auto m = full(43);
  // Times now count from 8 seconds after the session start. The start at 10 seconds gives t0=2000
  // for type 1, and lifecycleTime0 at 9 seconds gives t0=1000 for type 43.
  m->setReferenceTimestamp(sessionStart().addingTimeInterval(8));
  m->setErrorDescription(std::nullopt);
  // An empty text is treated like a missing one: neither rs nor ed appears.
  m->setErrorReason("");
  m->setStopTimestamp(std::nullopt);
  EXPECT_EQ(QVXMessageBuilder::stringForEventMeasurement(*m, *session_),
            "et=43&fw=1&na=Tap%20on%20OK&it=77&pa=3&s0=11&t0=1000&ev=-7&st=a%0Ab%0A&tt=swift");
  m->setEventType(1);
  EXPECT_EQ(QVXMessageBuilder::stringForEventMeasurement(*m, *session_),
            "et=1&fw=1&na=Tap%20on%20OK&it=77&ca=5&pa=3&s0=11&t0=2000&s1=12&t1=-1");
  m->setEventType(98);
  m->setCustomValueString(std::nullopt);
  // Without a payload the head remains, including its last separator.
  EXPECT_EQ(QVXMessageBuilder::stringForEventMeasurement(*m, *session_), "et=98&fw=1&it=77&");
}

// The placeholder is replaced only where it is a complete JSON string, at top level or inside an
// array. Its quotes go with it, so the result is a number in nanoseconds. A longer text that
// merely contains the placeholder stays untouched. The replacement happens before URL encoding,
// since the quotes would no longer be found afterwards.
TEST_F(MessageBuilderTest, ApiEventPayloadGetsTheSendTime) {
  auto m = full(98);
  m->setCustomValueString(R"({"a":"__QVXEvent_SEND_TS_NOW__","b":["__QVXEvent_SEND_TS_NOW__"],)"
                          R"("c":"x__QVXEvent_SEND_TS_NOW__"})");
  const std::string stamped =
      R"({"a":1714555812000000000,"b":[1714555812000000000],"c":"x__QVXEvent_SEND_TS_NOW__"})";
  EXPECT_EQ(QVXMB_createEventMessageForTesting(*m, *session_),
            "et=98&fw=1&it=77&pl=" + qvx_URLEncode(stamped));
}

TEST_F(MessageBuilderTest, PairWriterAndTimes) {
  // Missing and empty values disappear along with their separator, true becomes 1, and a date is
  // written in whole milliseconds: 1.0019 seconds gives 1001, not 1002. The largest unsigned
  // 64-bit number checks that it is not written as a negative one.
  EXPECT_EQ(buildMessage({{"a", std::string("x y")},
                          {"b", std::monostate{}},
                          {"c", std::string()},
                          {"d", int64_t{-4}},
                          {"e", true},
                          {"f", Date(1.0019)},
                          {"g", uint64_t{18446744073709551615u}}}),
            "a=x%20y&d=-4&e=1&f=1001&g=18446744073709551615");
  EXPECT_EQ(buildMessage({{"a", std::monostate{}}}), "");

  EXPECT_EQ(QVXTimeIntervalToMSString(0.0029999), "2");
  // Fractions are cut towards zero, so -0.5 milliseconds becomes 0 and not -1.
  EXPECT_EQ(QVXTimeIntervalToMSString(-0.0005), "0");
  // A missing end is written as -1. The next check gives the same text for a real difference of
  // -1.5 milliseconds, so a reader cannot tell the two apart.
  EXPECT_EQ(QVXMillisecondsBetweenDatesString(now(), std::nullopt), "-1");
  EXPECT_EQ(QVXMillisecondsBetweenDatesString(now(), now().addingTimeInterval(-0.0015)), "-1");
  EXPECT_EQ(QVXMillisecondsBetweenDatesString(now(), now().addingTimeInterval(2.5)), "2500");
}

// Mirrors the fw values in the sections above: of the known types, only self-monitoring (90) is
// not forwarded.
TEST_F(MessageBuilderTest, ForwardFlags) {
  for (const int64_t type :
       {1, 6, 10, 11, 12, 13, 19, 20, 21, 22, 30, 40, 42, 43, 50, 60, 97, 98}) {
    EXPECT_TRUE(QVXMessageBuilder::shouldForwardToStelkFor(type)) << type;
  }
  EXPECT_FALSE(QVXMessageBuilder::shouldForwardToStelkFor(90));
}

// ---- Assembly ----

struct Outcome {
  bool hasMessage;
  // Counts the sections that were placed in the text.
  int32_t numSent;
  // Counts the entries the caller is done with, including those dropped for their age, so it can
  // be larger than numSent.
  int32_t numProcessed;
  bool maxRequestLenExceeded;
  bool commonSectionChanged;
  bool crashReport;
  bool operator==(const Outcome&) const = default;
};

// Lets the test framework print readable values when a row fails. It has to stay in the namespace
// of Outcome to be found.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "{message " << o.hasMessage << ", sent " << o.numSent << ", processed "
             << o.numProcessed << ", exceeded " << o.maxRequestLenExceeded << ", changed "
             << o.commonSectionChanged << ", crash " << o.crashReport << "}";
}

// Reduces message and crash report to whether they are present, so that the table can compare
// results by value; the text itself is checked separately.
Outcome outcomeOf(const QVXMessageBuilderResult& result) {
  return {result.resultMessage.has_value(),
          result.numSent,
          result.numProcessed,
          result.maxRequestLenExceeded,
          result.commonSectionChanged,
          result.crashReport.has_value()};
}

// Each row gives a list, a size limit and the expected outcome. A crash report is stored for all
// rows, which is what makes the crash entries special.
TEST_F(MessageBuilderTest, AssemblyTable) {
  const auto store = std::make_shared<FakeCrashStore>();
  store->report = "crash report text";
  globals_->setSqlAbstractionLayer(store);
  const auto crash = [this] {
    auto m = named(1, "crash");
    m->setEventType(QVXEventTypeCrash);
    return m;
  };
  // Differs from a plain named measurement only in its connection type, which belongs to the
  // common section.
  const auto otherConnection = [this] {
    auto m = named(1);
    m->setConnectionType("cellular");
    return m;
  };
  // With a limit of 1 KB, two of these fit beside the common section and a third does not.
  const auto huge = [this] {
    auto m = named(1);
    m->setEventType(QVXEventTypeSelfMonitoring);
    m->setCustomValueString(std::string(300, 'h'));
    return m;
  };
  struct Row {
    const char* label;
    std::function<std::vector<std::shared_ptr<QVXMeasurement>>()> measurements;
    int64_t maxBeaconKb;
    Outcome expected;
  };
  const Row rows[] = {
      {"empty list",
       [] { return std::vector<std::shared_ptr<QVXMeasurement>>{}; },
       150,
       {false, 0, 0, false, false, false}},
      {"all too old",
       [&] {
         // All three are dropped, yet a message with just the common section results, and all
         // three count as processed so that they are not offered again.
         return std::vector{named(541), named(600), named(1000)};
       },
       150,
       {true, 0, 3, false, false, false}},
      {"first too old",
       [&] {
         // Shows the age boundary: 541 seconds is too old, exactly 540 is still sent.
         return std::vector{named(541), named(540), named(0)};
       },
       150,
       {true, 2, 3, false, false, false}},
      {"crash after a placed one",
       [&] {
         // A crash with a stored report must open its own beacon, so the text ends before it. The
         // changed flag is set and the crash is left for the next round.
         return std::vector{named(1), crash(), named(1)};
       },
       150,
       {true, 1, 1, false, true, false}},
      {"crash first",
       [&] {
         // A crash at the head goes out alone together with its report; the two entries behind it
         // remain unprocessed.
         return std::vector{crash(), named(1), named(1)};
       },
       150,
       {true, 1, 1, false, false, true}},
      {"changed connection type",
       [&] {
         // A beacon has just one common section, so the second entry cannot be described by it and
         // has to wait.
         return std::vector{named(1), otherConnection()};
       },
       150,
       {true, 1, 1, false, true, false}},
      {"oversized first",
       [&] {
         // The first measurement is sent even if it exceeds the limit by itself, because it would
         // otherwise block the list for good. Only the flag tells that the limit was passed.
         std::vector<std::shared_ptr<QVXMeasurement>> list;
         for (int i = 0; i < 3; ++i) {
           auto m = named(1);
           m->setEventType(QVXEventTypeSelfMonitoring);
           m->setCustomValueString(std::string(2000, 'x'));
           list.push_back(m);
         }
         return list;
       },
       1,
       {true, 1, 1, true, false, false}},
      {"no room for the third",
       [&] {
         std::vector<std::shared_ptr<QVXMeasurement>> list;
         for (int i = 0; i < 3; ++i) list.push_back(huge());
         return list;
       },
       1,
       {true, 2, 2, true, false, false}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    setMaxBeaconSizeKb(row.maxBeaconKb);
    const auto list = row.measurements();
    const auto result = QVXMessageBuilder::constructDataMessageForSession(*session_, list, false);
    EXPECT_EQ(outcomeOf(result), row.expected);
    EXPECT_LE(result.numSent, result.numProcessed);
    // Only the empty list gives no message, so there is no text to rebuild.
    if (!result.resultMessage) continue;
    // The text is the common section, then "&" and each placed section.
    std::string expected = createMessage(*session_, list, false);
    int32_t placed = 0;
    for (const auto& m : list) {
      // Stops at the count the builder reported, so the rebuilt text covers the measurements
      // actually placed, while entries dropped for age do not count towards it.
      if (placed == result.numSent) break;
      if (now().timeIntervalSinceDate(*m->startTimestamp()) > kQVXMaxMeasurementAgeSeconds) {
        continue;
      }
      expected += "&" + createEventMessage(*m, *session_);
      ++placed;
    }
    EXPECT_EQ(*result.resultMessage, expected);
    // The limit is given in units of 1024 bytes and may be exceeded only by rows that expect the
    // flag.
    EXPECT_TRUE(row.expected.maxRequestLenExceeded ||
                static_cast<int64_t>(result.resultMessage->size()) <= row.maxBeaconKb * 1024);
  }
  // Runs under the 1 KB limit left by the last row: the crash ends the beacon there just as it
  // does at 150 KB.
  EXPECT_EQ(outcomeOf(QVXMessageBuilder::constructDataMessageForSession(
                *session_, {named(1), crash(), named(1)}, false)),
            (Outcome{true, 1, 1, false, true, false}));

  // Without a stored report a crash is one measurement like any other.
  store->report.reset();
  // Restores the large limit, since the last row left it at 1 KB and all three measurements are
  // expected to fit.
  setMaxBeaconSizeKb(150);
  EXPECT_EQ(outcomeOf(QVXMessageBuilder::constructDataMessageForSession(
                *session_, {crash(), named(1), named(1)}, false)),
            (Outcome{true, 3, 3, false, false, false}));
}

// Filling the limit to the last byte ends the beacon without the exceeded flag, and the two small
// measurements behind stay unprocessed. The flag is thus about passing the limit, not about
// entries left over.
TEST_F(MessageBuilderTest, AMeasurementThatUsesUpTheBudgetExactlyEndsTheBeacon) {
  setMaxBeaconSizeKb(1);
  auto first = named(1, "");
  first->setEventType(QVXEventTypeSelfMonitoring);
  auto rest = {named(1), named(1)};
  const std::vector<std::shared_ptr<QVXMeasurement>> probe{first};
  const int64_t common = static_cast<int64_t>(createMessage(*session_, probe, false).size());
  // Measured without a payload, so the length still to be filled can be calculated from it.
  const int64_t bare = static_cast<int64_t>(createEventMessage(*first, *session_).size());
  // A payload long enough that common + "&" + section is exactly 1024 bytes ("pl=" and "&" come
  // with it).
  const int64_t payloadLength = 1024 - common - 1 - bare - 4;
  // If the common section had 400 bytes and the bare section 30, the payload would be 1024 - 400 -
  // 1 - 30 - 4 = 589 characters. The letter p needs no URL encoding, so each character counts as
  // exactly one byte.
  ASSERT_GT(payloadLength, 0);
  first->setCustomValueString(std::string(static_cast<std::size_t>(payloadLength), 'p'));
  std::vector<std::shared_ptr<QVXMeasurement>> list{first};
  list.insert(list.end(), rest.begin(), rest.end());
  const auto result = QVXMessageBuilder::constructDataMessageForSession(*session_, list, false);
  ASSERT_TRUE(result.resultMessage);
  EXPECT_EQ(result.resultMessage->size(), 1024u);
  EXPECT_EQ(outcomeOf(result), (Outcome{true, 1, 1, false, false, false}));

  // One byte more and the measurement still goes (it is the first) but the account overflows.
  first->setCustomValueString(std::string(static_cast<std::size_t>(payloadLength + 1), 'p'));
  EXPECT_EQ(outcomeOf(QVXMessageBuilder::constructDataMessageForSession(*session_, list, false)),
            (Outcome{true, 1, 1, true, false, false}));
}

// With no start time there is no age to compare, so the event must count as current; treating the
// missing time as very old would lose it.
TEST_F(MessageBuilderTest, AnApiEventWithoutStartTimeIsNotDroppedAsOld) {
  auto m = full(98);
  m->setStartTimestamp(std::nullopt);
  const auto result = QVXMessageBuilder::constructDataMessageForSession(*session_, {m}, false);
  EXPECT_EQ(outcomeOf(result), (Outcome{true, 1, 1, false, false, false}));
}

}  // namespace
}  // namespace qvx::testing

namespace qvx::testing {
namespace {

// Records made by the factories and the self-monitoring manager go into one beacon.
TEST_F(MessageBuilderTest, FactoryRecordsEndToEnd) {
  // Supplies the wifi and 802.11 facts that the common section is expected to show below.
  installDeviceInfo();
  globals_->setRunning(true);
  globals_->setCapturingStatus(true);
  const auto database = std::make_shared<RecordingPersistance>();
  QVXSelfMonitoringManager manager;
  manager.setPrivacyManager(QVXPrivacyManager::sharedInstance());
  manager.setSessionsCache(globals_->sessionCache());
  manager.setDbManager(database);
  ASSERT_EQ(manager.monitoringEventWithName("DatabaseCleanup", "removed 3"), 2);

  const auto named = QVXMeasurement::namedEventWithSessionIdentification(
      session_, "Checkout", now().addingTimeInterval(-3), 0, std::nullopt, nullptr);
  // The placeholder goes through the event and the measurement unchanged and becomes a number only
  // when the beacon text is built, so it carries the time of sending rather than that of creation.
  const auto event = QVXEvent::bizEventWithType(
      "purchase",
      platform::ValueDict{{"sent", platform::Value(kQVXEventValueQVSentTimestampPlaceholder)}});
  const auto api = QVXMeasurement::eventWithEvent(*event, nullptr);
  // Mixes records from three sources: a factory, the database that the manager wrote to, and an
  // API event without a start time. All three have to fit under one common section.
  const std::vector<std::shared_ptr<QVXMeasurement>> list{named, database->measurements.at(0), api};

  const auto result = QVXMessageBuilder::constructDataMessageForSession(*session_, list, true);
  EXPECT_EQ(outcomeOf(result), (Outcome{true, 3, 3, false, false, false}));
  const std::string& text = *result.resultMessage;
  EXPECT_NE(text.find("&ct=wifi&np=802.11&nu=1&pt=0&"), std::string::npos) << text;
  EXPECT_NE(text.find("&et=10&fw=1&na=Checkout&it="), std::string::npos);
  EXPECT_NE(text.find("&et=90&fw=0&na=DatabaseCleanup&it="), std::string::npos);
  // The monitoring record was made at now(), 100 seconds after the session start, hence t0=100000.
  EXPECT_NE(text.find("&pl=removed%203&t0=100000&s0="), std::string::npos);
  EXPECT_NE(text.find("%22sent%22%3A1714555812000000000"), std::string::npos);
}

}  // namespace
}  // namespace qvx::testing
