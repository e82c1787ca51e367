/*
 * Checks how measurement records are built, repaired, compared, printed and archived. The
 * factories take a session and some texts, cut a text that is too long and report the cut either
 * through a single error pointer or through a map keyed by field. A time reference or time span
 * that does not fit is reported to the self-monitoring recorder of the fixture, while the record
 * itself survives. Session, clock and recorder come from MeasurementTest; the session has id 7 and
 * sequence 2 and starts 100 seconds before now(), and many expected values rest on that.
 */
#include <gtest/gtest.h>

#include <functional>

#include "agent/classic/Quorvane/Actions/qvx_event.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "platform/corelocation/cl_location.h"
#include "platform/foundation/values/text.h"
#include "tests/agent/classic/measurement_fixture.h"

namespace qvx::testing {
namespace {

using platform::Date;

// The error expected whenever a text was cut, whichever factory or out-parameter delivers it.
// Whole values are compared, so both the text and the code have to match.
const QVXError kLength{"length", -9};

// Numbers between, above or below the known types (2, 99, 0 and -1) have to give the same fallback
// text instead of failing.
TEST(MeasurementNamesTest, EventTypeNames) {
  const std::pair<int64_t, const char*> rows[] = {
      {1, "ManualAction"},    {6, "AutoAction"},
      {10, "Named"},          {11, "ReportValueString"},
      {12, "ReportValueInt"}, {13, "ReportValueDouble"},
      {19, "EndSession"},     {20, "AppStart"},
      {21, "Display"},        {22, "Redisplay"},
      {30, "WebRequest"},     {40, "ErrorInt"},
      {42, "ErrorException"}, {43, "ErrorNSError"},
      {50, "Crash"},          {60, "IdentifyUser"},
      {90, "SelfMonitoring"}, {97, "RageTap"},
      {98, "Event"},          {0, "*Unknown*"},
      {2, "*Unknown*"},       {99, "*Unknown*"},
      {-1, "*Unknown*"},
  };
  for (const auto& [type, name] : rows) {
    // Printing the type tells which row broke; the names alone would not, because several rows
    // expect the fallback text.
    EXPECT_EQ(QVXMeasurement::eventTypeToString(type), name) << type;
  }
}

// Each row hands one over-long text to one factory and checks the length that is kept and the
// place where the cut is reported. Names, values, descriptions and signals keep 250 characters, an
// error reason keeps 1000, and a stack trace has a far larger limit with a rule of its own.
TEST_F(MeasurementTest, SanitisingLimitsOfTheFactories) {
  const std::string long300(300, 'n');
  struct Row {
    const char* label;
    // Takes both kinds of error out-parameter so that one loop can drive all the factories; a row
    // passes on the one its factory accepts and ignores the other.
    std::function<std::shared_ptr<QVXMeasurement>(std::optional<QVXError>*, QVXSanitizationErrors*)>
        make;
    std::function<std::string(const QVXMeasurement&)> field;
    std::size_t expectedLength;
    const char* errorKey;  // nullptr: the single error out-parameter
  };
  const auto start = now();
  const Row rows[] = {
      {"named",
       [&](auto* e, auto*) {
         return QVXMeasurement::namedEventWithSessionIdentification(session_, long300, start, 0,
                                                                    std::nullopt, e);
       },
       [](const auto& m) { return m.name(); }, 250, nullptr},
      {"identify user",
       [&](auto* e, auto*) {
         return QVXMeasurement::identifyUserWithSessionIdentification(session_, long300, start, 0,
                                                                      std::nullopt, e);
       },
       [](const auto& m) { return m.name(); }, 250, nullptr},
      {"interval",
       [&](auto* e, auto*) {
         return QVXMeasurement::intervalEventWithSessionIdentification(session_, long300, start, 4,
                                                                       0, std::nullopt, e, 0);
       },
       [](const auto& m) { return m.name(); }, 250, nullptr},
      {"custom name",
       [&](auto*, auto* errors) {
         // Only the name is over its limit here and only the value in the next row, so the key in
         // the error map proves which of the two arguments was cut.
         return QVXMeasurement::customEventWithSessionIdentification(
             session_, long300, start, 1, 0.5, "v", 0, std::nullopt, 11, errors);
       },
       [](const auto& m) { return m.name(); }, 250, "name"},
      {"custom value",
       [&](auto*, auto* errors) {
         return QVXMeasurement::customEventWithSessionIdentification(
             session_, "n", start, 1, 0.5, long300, 0, std::nullopt, 11, errors);
       },
       [](const auto& m) { return *m.customValueString(); }, 250, "customValueString"},
      {"error reason",
       [&](auto*, auto* errors) {
         // The name is short, so the 1500 characters of the reason are the only text over a limit,
         // and 1000 of them survive.
         QVXMeasurement::ErrorFields fields;
         fields.errorName = "e";
         fields.errorReason = std::string(1500, 'r');
         return QVXMeasurement::errorEventWithSessionIdentification(session_, fields, start, 0,
                                                                    std::nullopt, 42, errors);
       },
       [](const auto& m) { return *m.errorReason(); }, 1000, "errorReason"},
      {"error value",
       [&](auto*, auto* errors) {
         QVXMeasurement::ErrorFields fields;
         // No error name is set in this row. The map must still hold nothing but errorValue, so a
         // missing name is not reported as an error.
         fields.errorValue = long300;
         return QVXMeasurement::errorEventWithSessionIdentification(session_, fields, start, 0,
                                                                    std::nullopt, 40, errors);
       },
       [](const auto& m) { return *m.errorValue(); }, 250, "errorValue"},
      {"error description",
       [&](auto*, auto* errors) {
         QVXMeasurement::ErrorFields fields;
         fields.errorDescription = long300;
         return QVXMeasurement::errorEventWithSessionIdentification(session_, fields, start, 0,
                                                                    std::nullopt, 43, errors);
       },
       [](const auto& m) { return *m.errorDescription(); }, 250, "errorDescription"},
      {"error technology",
       [&](auto*, auto* errors) {
         QVXMeasurement::ErrorFields fields;
         fields.errorTechnologyType = long300;
         return QVXMeasurement::errorEventWithSessionIdentification(session_, fields, start, 0,
                                                                    std::nullopt, 43, errors);
       },
       [](const auto& m) { return *m.errorTechnologyType(); }, 250, "errorTechnologyType"},
      {"error signal",
       [&](auto*, auto* errors) {
         QVXMeasurement::ErrorFields fields;
         // The signal of an error is stored in lifecycleSignalName, the same field that the
         // lifecycle factory fills, and both report a cut under the key signalName.
         fields.signalName = long300;
         return QVXMeasurement::errorEventWithSessionIdentification(session_, fields, start, 0,
                                                                    std::nullopt, 43, errors);
       },
       [](const auto& m) { return *m.lifecycleSignalName(); }, 250, "signalName"},
      {"long stack trace",
       [&](auto*, auto* errors) {
         QVXMeasurement::ErrorFields fields;
         // Line breaks every 1000 characters; the cut at 131072 lands inside a line.
         std::string trace;
         while (trace.size() < 140000) trace += std::string(999, 's') + "\n";
         // A trace is kept up to the last line break within the limit, so no half line remains.
         // With lines of 1000 characters, 131 whole lines fit into 131072 and the 72 characters
         // left over are dropped, which gives the expected 131000.
         fields.stackTrace = trace;
         return QVXMeasurement::errorEventWithSessionIdentification(session_, fields, start, 0,
                                                                    std::nullopt, 42, errors);
       },
       [](const auto& m) { return *m.errorStacktrace(); }, 131000, "stackTrace"},
      {"lifecycle signal",
       [&](auto*, auto* errors) {
         return QVXMeasurement::lifecycleEventWithSessionIdentification(
             session_, "n", 50, start, start, 0, "v", 1, 0, std::nullopt, {}, long300, errors);
       },
       [](const auto& m) { return *m.lifecycleSignalName(); }, 250, "signalName"},
      {"lifecycle value",
       [&](auto*, auto* errors) {
         return QVXMeasurement::lifecycleEventWithSessionIdentification(
             session_, "n", 50, start, start, 0, long300, 1, 0, std::nullopt, {}, "s", errors);
       },
       [](const auto& m) { return *m.customValueString(); }, 250, "customValueString"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Both holders are made anew for each row, so an error left by one factory cannot satisfy the
    // check of the next.
    std::optional<QVXError> error;
    QVXSanitizationErrors errors;
    const auto record = row.make(&error, &errors);
    // Cutting a text is not a failure: the factory still has to return a record. The test stops
    // here otherwise, because the next check dereferences it.
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(row.field(*record).size(), row.expectedLength);
    if (row.errorKey == nullptr) {
      EXPECT_EQ(error, kLength);
      EXPECT_TRUE(errors.empty());
    } else {
      // Compares the whole map, so an additional entry for a text within its limit would fail as
      // well.
      EXPECT_EQ(errors, (QVXSanitizationErrors{{row.errorKey, kLength}}));
    }
  }
}

TEST_F(MeasurementTest, ShortTextsPassAndAMissingNameIsEmpty) {
  // Starts with an old error in place: a factory that has nothing to report must clear the
  // out-parameter, so that callers can reuse the variable.
  std::optional<QVXError> error{QVXError{"stale", 1}};
  const auto named = QVXMeasurement::namedEventWithSessionIdentification(
      session_, std::nullopt, now(), 0, std::nullopt, &error);
  EXPECT_EQ(named->name(), "");
  EXPECT_FALSE(error);

  QVXSanitizationErrors errors;
  QVXMeasurement::ErrorFields fields;
  fields.errorName = "e";
  fields.stackTrace = "frame 1\nframe 2\npartial";
  auto record = QVXMeasurement::errorEventWithSessionIdentification(session_, fields, now(), 0,
                                                                    std::nullopt, 42, &errors);
  // The piece after the last line break is dropped even though the trace is far below the limit,
  // and this does not count as an error.
  EXPECT_EQ(record->errorStacktrace(), "frame 1\nframe 2\n");
  fields.stackTrace = "one line only";
  record = QVXMeasurement::errorEventWithSessionIdentification(session_, fields, now(), 0,
                                                               std::nullopt, 42, &errors);
  // With no line break there is no whole line to go back to, so the text stays as it is instead of
  // becoming empty.
  EXPECT_EQ(record->errorStacktrace(), "one line only");
  EXPECT_TRUE(errors.empty());
}

// The time passed in is checked where each factory puts it: in startTimestamp for a named event,
// in lifecycleTime0 for a reported value and for the end of a visit. Code that reads a time
// therefore has to look at the event type first.
TEST_F(MeasurementTest, FactoriesFillTypeTagsSequencesAndTimes) {
  const Date start = now().addingTimeInterval(-5);
  const auto named = QVXMeasurement::namedEventWithSessionIdentification(session_, "n", start, 3,
                                                                         std::nullopt, nullptr);
  EXPECT_EQ(named->eventType(), QVXEventTypeNamed);
  // A named event opens no tag of its own, which shows as -1; the 3 passed in is the tag that
  // encloses it.
  EXPECT_EQ(named->currentTag(), -1);
  EXPECT_EQ(named->enclosingTag(), 3);
  EXPECT_EQ(named->startTimestamp(), start);
  // No reference was given, so the session start takes its place.
  EXPECT_EQ(named->referenceTimestamp(), sessionStart());
  EXPECT_EQ(named->visitorId(), 12345678901234u);
  EXPECT_EQ(named->sessionId(), 7u);
  EXPECT_EQ(named->sessionSequence(), 2);

  const auto custom = QVXMeasurement::customEventWithSessionIdentification(
      session_, "n", start, 42, 2.5, "v", 0, std::nullopt, 12, nullptr);
  // A record made later gets a higher sequence number. Only the order is checked, not the absolute
  // numbers.
  EXPECT_GT(custom->lifecycleSequence0(), named->lifecycleSequence0());
  EXPECT_EQ(custom->lifecycleTime0(), start);
  EXPECT_EQ(custom->customValue(), 42);

  const auto given = QVXMeasurement::intervalEventWithSessionIdentification(
      session_, "a", start, 9, 0, std::nullopt, nullptr, 777);
  // The number passed as the last argument is used as the sequence number unchanged.
  EXPECT_EQ(given->lifecycleSequence0(), 777u);
  EXPECT_EQ(given->eventType(), QVXEventTypeManualAction);
  EXPECT_EQ(given->currentTag(), 9);

  // Well above the 250 characters that limit other value texts. A self-monitoring payload has to
  // come through whole.
  const std::string payload(2000, 'p');
  const auto monitoring =
      QVXMeasurement::selfMonitoringEventWithName("Name", session_, payload, nullptr);
  EXPECT_EQ(monitoring->eventType(), QVXEventTypeSelfMonitoring);
  EXPECT_EQ(monitoring->startTimestamp(), now());
  EXPECT_EQ(monitoring->customValueString(), payload);

  const auto rage =
      QVXMeasurement::rageTapEventWithSessionIdentification(session_, "Rage", start, now(), 5);
  EXPECT_EQ(rage->eventType(), QVXEventTypeRageTap);
  // The 5 travels in customValue, the field from which the message builder writes nt for this
  // type.
  EXPECT_EQ(rage->customValue(), 5);
  EXPECT_EQ(rage->stopTimestamp(), now());

  const auto endVisit = QVXMeasurement::endVisitEventWithSessionIdentification(
      session_, start, 0, std::nullopt, QVXEventTypeEndSession);
  EXPECT_EQ(endVisit->name(), "");
  EXPECT_EQ(endVisit->lifecycleTime0(), start);

  const auto event = QVXEvent::eventWithName("tap", platform::ValueDict{});
  std::optional<QVXError> error;
  // This factory gets no session and no time. The record still carries session id 7, but its start
  // stays empty, so later steps such as the age check of a beacon must cope with a missing start
  // time.
  const auto api = QVXMeasurement::eventWithEvent(*event, &error);
  EXPECT_EQ(api->eventType(), QVXEventTypeEvent);
  EXPECT_FALSE(api->startTimestamp());
  EXPECT_EQ(api->sessionId(), 7u);
  EXPECT_EQ(api->customValueString(), event->makeJSONStringWithError(nullptr));
  EXPECT_FALSE(error);
}

TEST_F(MeasurementTest, BasicMeasurementCopiesDeviceFactsAndLocation) {
  // No device info is installed yet, so the device facts stay empty and the factory still returns
  // a usable record.
  auto bare = QVXMeasurement::basicDeviceMeasurement(0, std::nullopt, session_);
  EXPECT_FALSE(bare->connectionType());
  EXPECT_FALSE(bare->deviceLocation());

  dynamic_->orientation = "portrait";
  const auto info = installDeviceInfo();
  info->setBatteryStrengthPercent(77);
  globals_->setGpsLocation(platform::CLLocation::make(48.21049, -16.3701));
  const auto record = QVXMeasurement::basicDeviceMeasurement(4, std::nullopt, session_);
  EXPECT_EQ(record->connectionType(), "wifi");
  EXPECT_EQ(record->networkProtocol(), "802.11");
  EXPECT_EQ(record->batteryStrengthPercent(), 77);
  EXPECT_TRUE(record->portraitOrientation());
  // Latitude and longitude are written with three decimals and joined by "X"; the minus sign of
  // the longitude follows the "X" directly.
  EXPECT_EQ(record->deviceLocation(), "48.210X-16.370");
  EXPECT_EQ(record->enclosingTag(), 4);
  EXPECT_EQ(record->referenceTimestamp(), sessionStart());
}

// A reference that lies before the session start is only reported, not corrected. Here it is one
// second too early, and the record keeps exactly that value.
TEST_F(MeasurementTest, AReferenceBeforeTheSessionStartIsReportedAndKept) {
  const auto early = sessionStart().addingTimeInterval(-1);
  const auto record =
      QVXMeasurement::namedEventWithSessionIdentification(session_, "n", now(), 0, early, nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->referenceTimestamp(), early);
  ASSERT_EQ(selfMonitoring_->names(),
            std::vector<std::string>{"SelfMonitoringInvalidTimeReference"});
  EXPECT_EQ(
      selfMonitoring_->events[0].second.rfind("Reference timestamp is before session start! "
                                              "sessionId=7 =sessionSequence2 startedTimestamp=",
                                              0),
      0u);

  // The boundary itself is valid: a reference equal to the session start adds no second report.
  QVXMeasurement::namedEventWithSessionIdentification(session_, "n", now(), 0, sessionStart(),
                                                      nullptr);
  EXPECT_EQ(selfMonitoring_->names().size(), 1u);
}

// A missing end becomes the start for a display but now() for a web request. If the start is
// missing or later than the end, it is set to the end: start now() with an end 10 seconds earlier
// makes both times the earlier one. With neither time given, both become now(). Each repair is
// reported once, while a span of zero length is valid and left alone.
TEST_F(MeasurementTest, T1ValidationRepairsMissingAndNegativeDurations) {
  const Date start = now().addingTimeInterval(-10);
  struct Row {
    const char* label;
    int64_t type;
    std::optional<Date> start;
    std::optional<Date> end;
    std::optional<Date> expectedStart;
    std::optional<Date> expectedEnd;
    bool reported;
  };
  const Row rows[] = {
      {"display without end", 21, start, std::nullopt, start, start, true},
      {"request without stop", 30, start, std::nullopt, start, now(), true},
      {"start after end", 30, now(), start, start, start, true},
      {"no start", 30, std::nullopt, start, start, start, true},
      {"nothing at all", 21, std::nullopt, std::nullopt, now(), now(), true},
      {"consistent", 30, start, now(), start, now(), false},
      {"zero length", 21, start, start, start, start, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    QVXMeasurement record;
    record.setEventType(row.type);
    record.setStartTimestamp(row.start);
    // A display holds its end in lifecycleTime1, the web request in stopTimestamp, so the
    // validation has to pick the field by type.
    if (row.type == 21) {
      record.setLifecycleTime1(row.end);
    } else {
      record.setStopTimestamp(row.end);
    }
    // The full list of reported names is compared below, so reports of earlier rows must not
    // remain.
    selfMonitoring_->events.clear();
    QVXMeasurement::validateT1TimestampForMeasurement(record);
    EXPECT_EQ(record.startTimestamp(), row.expectedStart);
    EXPECT_EQ(row.type == 21 ? record.lifecycleTime1() : record.stopTimestamp(), row.expectedEnd);
    EXPECT_EQ(selfMonitoring_->names(),
              row.reported ? std::vector<std::string>{"SelfMonitoringErrorInvalidTimestamps"}
                           : std::vector<std::string>{});
  }

  // The factories of displays, app starts and web requests validate.
  const auto request = QVXMeasurement::webRequestEventWithSessionIdentification(
      session_, start, std::nullopt, 55, 9, 3, std::nullopt, "200", nullptr);
  EXPECT_EQ(request->stopTimestamp(), now());
  EXPECT_EQ(request->lifecycleSequence0(), 55u);
  EXPECT_EQ(request->threadId(), 9);
  // The missing end of a display is repaired inside the factory, so the caller receives a start
  // and an end that are equal.
  const auto display = QVXMeasurement::lifecycleEventWithSessionIdentification(
      session_, "View", 21, start, std::nullopt, 0, std::nullopt, 2, 1, std::nullopt, {},
      std::nullopt, nullptr);
  EXPECT_EQ(display->lifecycleTime1(), start);
}

// One measurement of another type is enough to update the session, wherever it stands in the list.
// A null or empty list gives false.
TEST(MeasurementSessionUpdateTest, OnlySelfMonitoringAndApiEventsDoNotUpdateTheSession) {
  const auto ofTypes = [](std::initializer_list<int64_t> types) {
    std::vector<std::shared_ptr<QVXMeasurement>> list;
    for (const int64_t type : types) {
      list.push_back(std::make_shared<QVXMeasurement>());
      list.back()->setEventType(type);
    }
    return list;
  };
  EXPECT_FALSE(QVXMeasurement::shouldUpdateSessionForMeasurements(nullptr));
  auto list = ofTypes({});
  EXPECT_FALSE(QVXMeasurement::shouldUpdateSessionForMeasurements(&list));
  list = ofTypes({90, 98, 90});
  EXPECT_FALSE(QVXMeasurement::shouldUpdateSessionForMeasurements(&list));
  // Type 30 sits between two types that do not count, so a check of just the first or last entry
  // would miss it.
  list = ofTypes({90, 30, 98});
  EXPECT_TRUE(QVXMeasurement::shouldUpdateSessionForMeasurements(&list));
}

// Covers two comparisons with different aims. The duplicate check tells records apart by name and
// sequence number; the comparison of common facts ignores both and looks at device facts, which
// decide whether two measurements can share one common section.
TEST_F(MeasurementTest, DuplicatesAndEqualCommonFacts) {
  const auto make = [this](const char* name, uint32_t sequence) {
    auto record = std::make_shared<QVXMeasurement>();
    record->setSessionIdent(session_);
    record->setName(name);
    record->setEventType(10);
    record->setLifecycleSequence0(sequence);
    return record;
  };
  EXPECT_TRUE(make("a", 1)->isDuplicateOfMeasurement(*make("a", 1)));
  EXPECT_FALSE(make("a", 1)->isDuplicateOfMeasurement(*make("b", 1)));
  EXPECT_FALSE(make("a", 1)->isDuplicateOfMeasurement(*make("a", 2)));

  const auto basic = make("a", 1);
  basic->setConnectionType("wifi");
  basic->setBatteryStrengthPercent(50);
  const auto other = make("b", 2);
  other->setBatteryStrengthPercent(50);
  // A text that this record lacks counts as equal; one only this record has does not.
  EXPECT_TRUE(other->equalToBasicMeasurement(basic.get()));
  // The comparison depends on which record is asked: the one with "wifi" is not equal to the one
  // without a connection type, although the reverse held just above. Swapping receiver and
  // argument would change the result.
  EXPECT_FALSE(basic->equalToBasicMeasurement(other.get()));
  other->setConnectionType("wifi");
  EXPECT_TRUE(basic->equalToBasicMeasurement(other.get()));
  other->setPortraitOrientation(true);
  EXPECT_FALSE(basic->equalToBasicMeasurement(other.get()));
}

TEST_F(MeasurementTest, DescriptionListsPresentFieldsInOrder) {
  const auto record = QVXMeasurement::namedEventWithSessionIdentification(
      session_, "Tap", sessionStart(), 3, std::nullopt, nullptr);
  const std::string text = record->description();
  // The text starts with the address of the object, which differs from run to run, so the start
  // and the remainder are checked separately.
  EXPECT_EQ(text.rfind("<QVXMeasurement 0x", 0), 0u);
  // Numbers are printed even when they are zero, whereas an optional field without a value is left
  // out, as the check for stopTimestamp shows.
  EXPECT_NE(text.find(": visitorId=12345678901234 sessionId=7 sessionSequence=2 name=Tap "
                      "startTimestamp=2024-05-01 09:28:32 +0000 customValue=0 duration=0.000000 "
                      "sent=0 batteryStrengthPercent=0"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" eventType=10 self.eventTypeString=Named lifecycleSequence0="),
            std::string::npos);
  EXPECT_EQ(text.find("stopTimestamp"), std::string::npos);
  EXPECT_EQ(text.back(), '>');
}

}  // namespace
}  // namespace qvx::testing

namespace qvx::testing {
namespace {

TEST_F(MeasurementTest, ArchiveRoundTripAndKindChecks) {
  QVXSanitizationErrors errors;
  QVXMeasurement::ErrorFields fields;
  fields.errorName = "E";
  fields.errorReason = "reason";
  fields.stackTrace = "a\nb\n";
  fields.signalName = "SIGABRT";
  const auto record = QVXMeasurement::errorEventWithSessionIdentification(
      session_, fields, now(), 3, std::nullopt, 43, &errors);
  record->setDomainName("d.example");
  // Too large for a signed 32-bit integer, so a narrower type on the way through the archive would
  // show up as a changed value.
  record->setBytesSent(3'000'000'000);
  record->setCustomValueDouble(2.5);
  record->setSent(true);
  record->setModifiedName(true);
  record->setStopTimestamp(now().addingTimeInterval(1));
  EXPECT_TRUE(QVXMeasurement::supportsSecureCoding());

  const auto archive = record->encodeWithCoder();
  // The flag is set on the record but is not part of the archive, so a restored record comes back
  // with false.
  EXPECT_FALSE(archive.contains("modifiedName"));
  const auto back = QVXMeasurement::initWithCoder(archive);
  // Drops everything before the first colon, that is the object address, which can never match
  // between two living records.
  const auto withoutAddress = [](const std::string& text) { return text.substr(text.find(':')); };
  EXPECT_EQ(withoutAddress(back->description()), withoutAddress(record->description()));
  EXPECT_FALSE(back->modifiedName());
  EXPECT_EQ(back->referenceTimestamp(), record->referenceTimestamp());

  // Entries of the wrong kind, a text for a date and a number for a text, are treated as absent;
  // the rest of the archive is still read.
  platform::ValueDict wrongKinds = archive;
  wrongKinds.insert_or_assign("startTimestamp", platform::Value("yesterday"));
  wrongKinds.insert_or_assign("errorReason", platform::Value(7));
  wrongKinds.insert_or_assign("name", platform::Value(std::string(300, 'n')));
  const auto filtered = QVXMeasurement::initWithCoder(wrongKinds);
  EXPECT_FALSE(filtered->startTimestamp());
  EXPECT_FALSE(filtered->errorReason());
  // The limit for names also applies when reading, so an archive cannot bring in a name of 300
  // characters.
  EXPECT_EQ(filtered->name().size(), 250u);
}

}  // namespace
}  // namespace qvx::testing
