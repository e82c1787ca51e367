/*
 * Feeds notification dictionaries to the parser and checks which of three results comes back: a
 * record with some parts filled, a thrown ReplayError, or an empty record with or without a log
 * line. Most cases start from one complete payload, change a single entry and compare the outcome,
 * so each shows the effect of that entry alone. The last test sends real session data through the
 * agent's channel into a recording entry class and parses what arrives there, which ties the
 * channel's output format to the parser's input format.
 */
#include "replay/QuorvaneSessionReplay/control/notifications/ma_notification_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/classic/Quorvane/Startup/qvx_replay_agent_channel.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_beacon_response.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_params_manager.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/runtime/runtime.h"
#include "tests/replay/control/notifications/notification_payloads.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay::notification_parser_test {

using platform::Value;
using platform::ValueDict;

using namespace notification_payloads;

// Text that doesn't parse marks the test as failed and yields an empty value, so value() is never
// called on a failed result.
Value json(const char* text) {
  auto parsed = platform::JSONSerialization::jsonObjectWithData(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : Value();
}

// Sets `value` at the path of keys inside `root` (made of dictionaries); none removes the entry.
void put(Value& root, const std::vector<std::string>& path, Value value) {
  // The loop stops one key short, because the last key is the entry to set or remove. For
  // {"session", "serverId"} it steps into "session" and then acts on "serverId". The path needs at
  // least one key, since back() is called on it.
  Value* node = &root;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) node = &node->mutableDict()[path[i]];
  if (value.isNone()) {
    node->remove(path.back());
  } else {
    node->set(path.back(), std::move(value));
  }
}

// When error is set, record is still in its default state, because the parser threw before
// anything was assigned. The log lines are collected in both cases.
struct Outcome {
  MANotificationData record;
  std::optional<ReplayError> error;
  std::vector<testing::RecordingLegacyLogger::Record> lines;
};

class NotificationParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The parser is built without a logger argument, so the recorder has to be registered before
    // the first parse.
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
  }

  Outcome parse(const std::string& name, const Value& data) {
    // Drops the lines of earlier calls, so that a table row counts only its own.
    logger_->clear();
    ValueDict notification{{"notification", Value(name)}, {"data", data}};
    Outcome outcome;
    // Only ReplayError is turned into a result. An exception of another type leaves this method
    // and fails the test.
    try {
      outcome.record = MANotificationParser().parse(&notification);
    } catch (const ReplayError& error) {
      outcome.error = error;
    }
    // Read after the catch block, so lines written before a throw are kept as well.
    outcome.lines = logger_->records();
    return outcome;
  }

  std::shared_ptr<testing::RecordingLegacyLogger> logger_ =
      std::make_shared<testing::RecordingLegacyLogger>();
};

// A record without any of these parts means that nothing was recognized. A part added to the
// record has to be added here too, or the checks for emptiness would overlook it.
bool isEmpty(const MANotificationData& record) {
  return !record.sessionNotificationData && !record.configNotificationData &&
         !record.crashNotificationData && !record.serverIdNotificationData &&
         !record.rageTapNotificationData;
}

// Text and level must both match, so a message logged at the wrong level is not counted.
std::size_t linesWith(const Outcome& outcome, const std::string& text, LogLevel level) {
  std::size_t n = 0;
  for (const auto& line : outcome.lines) {
    if (line.message.find(text) != std::string::npos &&
        line.level == static_cast<std::int64_t>(level)) {
      ++n;
    }
  }
  return n;
}

constexpr const char* kNewSession = "QVXNewSessionNotification";
constexpr const char* kStatusUpdate = "QVXSessionStatusUpdateNotification";
constexpr const char* kConfigurationChanged = "QVXServerConfigurationChangedNotification";

TEST_F(NotificationParserTest, AFullNewSessionPayloadGivesEveryField) {
  const Outcome outcome = parse(kNewSession, json(kNewSessionData));
  ASSERT_FALSE(outcome.error) << outcome.error->description();
  const auto& session = *outcome.record.sessionNotificationData;
  // The extra parentheses are needed: the preprocessor would otherwise split the braces at their
  // commas into several macro arguments.
  EXPECT_EQ(session.visitId, (VisitId{"42", 7, 3}));
  EXPECT_EQ(session.serverId, 5);
  EXPECT_FALSE(session.isActive);
  const auto& config = *outcome.record.configNotificationData;
  EXPECT_TRUE(config.rumCrashReportOptIn);
  EXPECT_FALSE(config.trimCrashReplayOptIn);
  // This field is optional, so comparing with true also fails when it is unset. Unset and false
  // are different answers here.
  EXPECT_EQ(config.screenRecordOptIn, true);
  EXPECT_TRUE(config.capture);
  EXPECT_TRUE(config.rumCapture);
  EXPECT_EQ(config.longRetentionTime, Time::Minutes(60));
  EXPECT_EQ(config.maxBeaconSizeKb, 200);
  EXPECT_EQ(config.protocolVersion, 2);
  EXPECT_EQ(config.selfMonitoring, 7);
  EXPECT_EQ(config.trafficControlPercentage, 30);
  EXPECT_TRUE(config.crashesEnabled);
  EXPECT_TRUE(config.fullSessionConfigReceived);
  EXPECT_FALSE(config.colorMaskingEnabled);
  EXPECT_EQ(config.crossPlatformPreviewRecordingAlgorithm, "event");
  EXPECT_FALSE(outcome.record.crashNotificationData);
  // One summary line per parsed configuration, and no warning, since the beacon size is present
  // and positive. The optional opt-in is printed with its wrapper, the plain ones are not.
  ASSERT_EQ(outcome.lines.size(), 1u);
  EXPECT_EQ(outcome.lines[0].message,
            "Configuration notification received with\nrumCrashReportOptIn = true, rumCapture = "
            "true, trimCrashOptIn = false, screenRecordOptIn = Optional(true)");
  EXPECT_EQ(outcome.lines[0].level, static_cast<std::int64_t>(LogLevel::info));
  EXPECT_EQ(outcome.lines[0].category, static_cast<std::int64_t>(LogCategory::configuration));
}

TEST_F(NotificationParserTest, PayloadTable) {
  using Check = std::function<void(const Outcome&)>;
  // change edits a fresh copy of the full payload, name selects the kind of notification, and
  // check receives the outcome.
  struct Row {
    const char* what;
    std::string name;
    std::function<void(Value&)> change;
    Check check;
  };
  // Ignored without a trace: no exception, no data and no log line. A rejected server id or
  // rage-tap list also gives an empty record but does log, so those rows don't use this check.
  const auto empty = [](const Outcome& o) {
    EXPECT_FALSE(o.error);
    EXPECT_TRUE(isEmpty(o.record));
    EXPECT_TRUE(o.lines.empty());
  };
  // Checks the enumeration, code and text, and also that the error converts to an NSError whose
  // domain is the module name, a dot and the enumeration. Code 3 means something different in the
  // session and the configuration enumeration, so the code alone would not be enough.
  const auto fails = [](const char* enumeration, std::int64_t code, const char* text) -> Check {
    return [=](const Outcome& o) {
      // An ASSERT leaves only this lambda, which is enough to keep the lines below from reading an
      // empty optional.
      ASSERT_TRUE(o.error);
      EXPECT_TRUE(o.error->is(enumeration, code)) << o.error->enumName() << o.error->code();
      EXPECT_EQ(o.error->description(), text);
      EXPECT_EQ(o.error->toNSError().domain(), std::string("QuorvaneSessionReplay.") + enumeration);
    };
  };
  // The flag is read from the top level of the data, not from inside "session". It is active only
  // for a Boolean true or a number equal to 1, such as 1.0; the string "1" and the number 2 give
  // false, not an error.
  const auto isActive = [](bool expected) -> Check {
    return [=](const Outcome& o) {
      ASSERT_FALSE(o.error);
      ASSERT_TRUE(o.record.sessionNotificationData);
      EXPECT_EQ(o.record.sessionNotificationData->isActive, expected);
    };
  };
  // Unwraps the configuration before handing it on, so the checks passed in can use it directly.
  const auto config = [](std::function<void(const ConfigurationNotificationData&)> check) -> Check {
    return [=](const Outcome& o) {
      ASSERT_FALSE(o.error) << o.error->description();
      ASSERT_TRUE(o.record.configNotificationData);
      check(*o.record.configNotificationData);
    };
  };
  // No expected value means the id must be refused with code 2. Accepted ids are numbers in the
  // payload but text in the record: 42 and 42.0 both become "42".
  const auto visitor = [](std::optional<std::string> expected) -> Check {
    return [=](const Outcome& o) {
      if (!expected) {
        ASSERT_TRUE(o.error);
        EXPECT_TRUE(o.error->is("SessionNotificationParserError", 2));
        return;
      }
      ASSERT_FALSE(o.error);
      EXPECT_EQ(o.record.sessionNotificationData->visitId.visitorId, *expected);
    };
  };
  const auto beaconWarning = "It was not possible to get max beacon size from configuration";
  // One more than the largest signed 64-bit value. The visitor rows use it to pin the border: 2^63
  // - 1 is accepted, while 2^63 is refused rather than wrapped to a negative id.
  constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;
  // Path and value are copied into the returned function, because it runs only later, in the loop
  // below the table.
  const auto at = [](std::vector<std::string> path, Value value) {
    return [=](Value& data) { put(data, path, value); };
  };
  const auto none = [](Value&) {};

  // Names are matched exactly, so a trailing blank or a lower-case prefix makes the notification
  // unknown. For a new session, each missing or mistyped required entry has its own error code.
  const Row rows[] = {
      {"a name followed by a blank", "QVXNewSessionNotification ", none, empty},
      {"a name with its prefix in lower case", "qvxNewSessionNotification", none, empty},
      {"data that is no dictionary", kNewSession, [](Value& d) { d = Value("data"); }, empty},
      {"a new session without server id", kNewSession, at({"session", "serverId"}, Value()),
       fails("SessionNotificationParserError", 3, "Invalid serverId received from MA")},
      {"a new session without session", kNewSession, at({"session"}, Value()),
       fails("SessionNotificationParserError", 0, "Invalid session data received from MA")},
      {"a new session without session id", kNewSession, at({"session", "sessionId"}, Value("7")),
       fails("SessionNotificationParserError", 1, "Invalid sessionId received from MA")},
      {"a status update without session id keeps its configuration", kStatusUpdate,
       at({"session", "sessionId"}, Value()),
       [](const Outcome& o) {
         // Unlike a new session, which fails with code 1 on a bad session id, a status update only
         // loses its session part.
         ASSERT_FALSE(o.error);
         EXPECT_FALSE(o.record.sessionNotificationData);
         EXPECT_TRUE(o.record.configNotificationData);
       }},
      {"a configuration change without any session", kConfigurationChanged,
       at({"session"}, Value()),
       [](const Outcome& o) {
         // This kind of notification needs no session at all, so its absence is neither an error
         // nor a reason to drop the configuration.
         ASSERT_FALSE(o.error);
         EXPECT_FALSE(o.record.sessionNotificationData);
         EXPECT_TRUE(o.record.configNotificationData);
       }},
      {"a status update with a bad configuration fails", kStatusUpdate,
       at({"configuration", "appConfig"}, Value()),
       fails("ConfigurationNotificationParserError", 2, "Invalid app config received from MA")},
      {"sessionActive as Bool true", kStatusUpdate, at({"sessionActive"}, Value(true)),
       isActive(true)},
      {"sessionActive as 1", kStatusUpdate, at({"sessionActive"}, Value(1)), isActive(true)},
      {"sessionActive as 1.0", kStatusUpdate, at({"sessionActive"}, Value(1.0)), isActive(true)},
      {"sessionActive as \"1\"", kStatusUpdate, at({"sessionActive"}, Value("1")), isActive(false)},
      {"sessionActive as 2", kStatusUpdate, at({"sessionActive"}, Value(2)), isActive(false)},
      {"sessionActive only inside session", kStatusUpdate,
       at({"session", "sessionActive"}, Value(1)), isActive(false)},
      {"no sessionSequence", kNewSession, at({"session", "sessionSequence"}, Value()),
       [](const Outcome& o) {
         // The sequence is optional. -1 stands for a missing one, and the visit id remains usable.
         ASSERT_FALSE(o.error);
         EXPECT_EQ(o.record.sessionNotificationData->visitId, (VisitId{"42", 7, -1}));
       }},
      {"visitor 2^63 - 1", kNewSession, at({"session", "visitorId"}, Value(kTwoTo63 - 1)),
       visitor("9223372036854775807")},
      {"visitor 2^63", kNewSession, at({"session", "visitorId"}, Value(kTwoTo63)),
       visitor(std::nullopt)},
      {"visitor as a string of digits", kNewSession, at({"session", "visitorId"}, Value("42")),
       visitor(std::nullopt)},
      {"visitor as an integral real", kNewSession, at({"session", "visitorId"}, Value(42.0)),
       visitor("42")},
      {"visitor as a fraction", kNewSession, at({"session", "visitorId"}, Value(42.5)),
       visitor(std::nullopt)},
      {"replay capture as the string \"true\"", kNewSession,
       at({"configuration", "appConfig", "replayConfig", "capture"}, Value("true")),
       fails("ConfigurationNotificationParserError", 4, "Invalid capture value received from MA")},
      {"replay capture 1.0", kNewSession,
       at({"configuration", "appConfig", "replayConfig", "capture"}, Value(1.0)),
       config([](const auto& c) { EXPECT_TRUE(c.capture); })},
      {"replay capture 1.5", kNewSession,
       at({"configuration", "appConfig", "replayConfig", "capture"}, Value(1.5)),
       fails("ConfigurationNotificationParserError", 4, "Invalid capture value received from MA")},
      {"replay capture Bool false", kNewSession,
       at({"configuration", "appConfig", "replayConfig", "capture"}, Value(false)),
       config([](const auto& c) { EXPECT_FALSE(c.capture); })},
      {"no privacy options", kNewSession, at({"privacyOptions"}, Value()),
       fails("ConfigurationNotificationParserError", 0,
             "Invalid privacy options received from MA")},
      {"configuration null", kNewSession, at({"configuration"}, Value::null()),
       fails("ConfigurationNotificationParserError", 1, "Invalid configuration received from MA")},
      {"no replay part", kNewSession, at({"configuration", "appConfig", "replayConfig"}, Value(3)),
       fails("ConfigurationNotificationParserError", 3, "Invalid replay config received from MA")},
      {"no zazozaVozivConfig", kNewSession, at({"configuration", "zazozaVozivConfig"}, Value()),
       [&](const Outcome& o) {
         // Without this part each value falls back separately: 150 KB, no self-monitoring, color
         // masking on and no algorithm. The full payload has 200, 7, masking off and "event", so
         // none of these can be left over from it. Only the beacon size is warned about.
         ASSERT_FALSE(o.error);
         const auto& c = *o.record.configNotificationData;
         EXPECT_EQ(c.maxBeaconSizeKb, 150);
         EXPECT_EQ(c.selfMonitoring, 0);
         EXPECT_TRUE(c.colorMaskingEnabled);
         EXPECT_FALSE(c.crossPlatformPreviewRecordingAlgorithm);
         EXPECT_EQ(linesWith(o, beaconWarning, LogLevel::warning), 1u);
       }},
      {"a beacon size of 0 counts as missing", kNewSession,
       at({"configuration", "zazozaVozivConfig", "maxBeaconSizeKb"}, Value(0)),
       [&](const Outcome& o) {
         // Same result as a missing size, warning included, so a beacon size of zero never reaches
         // the controller from here.
         EXPECT_EQ(o.record.configNotificationData->maxBeaconSizeKb, 150);
         EXPECT_EQ(linesWith(o, beaconWarning, LogLevel::warning), 1u);
       }},
      {"a beacon size of 1 is kept", kNewSession,
       at({"configuration", "zazozaVozivConfig", "maxBeaconSizeKb"}, Value(1)),
       [&](const Outcome& o) {
         // The smallest size that is taken as it is. There is no lower bound other than being
         // above zero.
         EXPECT_EQ(o.record.configNotificationData->maxBeaconSizeKb, 1);
         EXPECT_EQ(linesWith(o, beaconWarning, LogLevel::warning), 0u);
       }},
      {"self-monitoring outside 32 bits", kNewSession,
       at({"configuration", "zazozaVozivConfig", "replayConfig", "selfmonitoring"},
          Value(std::int64_t{1} << 40)),
       config([](const auto& c) { EXPECT_EQ(c.selfMonitoring, 0); })},
      {"no replay values: defaults", kNewSession,
       at({"configuration", "appConfig", "replayConfig"}, Value::dict({{"capture", Value(0)}})),
       config([](const auto& c) {
         // The row replaces the whole replay part and leaves only "capture", which is the one
         // entry the parser insists on being readable. All other values fall back to their
         // defaults, with 43200 minutes matching the controller's own default retention.
         EXPECT_FALSE(c.capture);
         EXPECT_EQ(c.protocolVersion, 1);
         EXPECT_EQ(c.longRetentionTime, Time::Minutes(43200));
         EXPECT_EQ(c.trafficControlPercentage, 0);
         EXPECT_FALSE(c.crashesEnabled);
         EXPECT_FALSE(c.fullSessionConfigReceived);
       })},
      {"screenRecordOptedIn null", kNewSession,
       at({"privacyOptions", "screenRecordOptedIn"}, Value::null()),
       [](const Outcome& o) {
         ASSERT_FALSE(o.error);
         // An explicit null leaves the choice open, and the log line prints it as nil. The row
         // after this one shows that false is kept as a real answer.
         EXPECT_FALSE(o.record.configNotificationData->screenRecordOptIn);
         EXPECT_EQ(linesWith(o, ", screenRecordOptIn = nil", LogLevel::info), 1u);
       }},
      {"screenRecordOptedIn false", kNewSession,
       at({"privacyOptions", "screenRecordOptedIn"}, Value(false)),
       config([](const auto& c) { EXPECT_EQ(c.screenRecordOptIn, false); })},
      {"crash list", "QVXCrashEventsNotification",
       [](Value& d) { d = json(kCrashListData); },
       [](const Outcome& o) {
         // The visit ids keep their order. The first entry has no sequence and gets -1, just as a
         // session does.
         ASSERT_TRUE(o.record.crashNotificationData);
         EXPECT_EQ(o.record.crashNotificationData->crashedVisitIds,
                   (std::vector<VisitId>{{"1", 2, -1}, {"4", 5, 6}}));
         EXPECT_TRUE(o.lines.empty());
       }},
      {"a crash list holding a number", "QVXCrashEventsNotification",
       [](Value& d) { d = json(R"({"crashes": [{"visitorId": 1, "sessionId": 2}, 3]})"); },
       [](const Outcome& o) {
         // One entry that is no dictionary empties the whole list, including the valid one before
         // it. The part itself is still present, so this record doesn't count as empty.
         ASSERT_TRUE(o.record.crashNotificationData);
         EXPECT_TRUE(o.record.crashNotificationData->crashedVisitIds.empty());
       }},
      {"rage taps", "QVXRageTapNotification",
       [](Value& d) { d = json(kRageTapData); },
       [](const Outcome& o) {
         // The timestamps are passed on as the values they arrived as, in the same order and with
         // their fractions.
         ASSERT_TRUE(o.record.rageTapNotificationData);
         EXPECT_EQ(o.record.rageTapNotificationData->uiTouchTimestampsKey,
                   (platform::ValueArray{Value(1714555812.25), Value(1714555812.5)}));
       }},
      {"a rage-tap list with one string", "QVXRageTapNotification",
       [](Value& d) { d = json(R"({"uiTouchTimestamps": [1.5, "2.5", 3.5]})"); },
       [](const Outcome& o) {
         // A single string rejects the list, so 1.5 and 3.5 are lost too. In contrast to the crash
         // list the part is left out entirely, and a severe line is logged instead of an
         // exception.
         EXPECT_FALSE(o.error);
         EXPECT_TRUE(isEmpty(o.record));
         EXPECT_EQ(linesWith(o, "No valid UITouch timestamps array", LogLevel::severe), 1u);
       }},
      {"a server id", "QVXServerIdForceChangedNotification",
       [](Value& d) { d = json(kServerIdData); },
       [](const Outcome& o) {
         ASSERT_TRUE(o.record.serverIdNotificationData);
         EXPECT_EQ(o.record.serverIdNotificationData->serverId, 9);
       }},
      {"a server id as text", "QVXServerIdForceChangedNotification",
       [](Value& d) { d = json(R"({"serverId": "9"})"); },
       [](const Outcome& o) {
         // The text "9" is not converted. A bad id here is only logged, while a new session
         // without a server id throws.
         EXPECT_TRUE(isEmpty(o.record));
         EXPECT_EQ(linesWith(o, "No valid serverId received from QV agent.", LogLevel::severe), 1u);
         EXPECT_EQ(o.lines.at(0).category, static_cast<std::int64_t>(LogCategory::configuration));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Parsed again for each row, because the change edits the data in place and would otherwise
    // carry over into the next row.
    Value data = json(kNewSessionData);
    row.change(data);
    row.check(parse(row.name, data));
  }
}

TEST_F(NotificationParserTest, AbsentOrNamelessNotificationsGiveTheEmptyRecord) {
  const MANotificationParser parser;
  // A null pointer is a valid argument and means that there is no notification.
  EXPECT_TRUE(isEmpty(parser.parse(nullptr)));
  const ValueDict nameless{{"data", json(kNewSessionData)}};
  EXPECT_TRUE(isEmpty(parser.parse(&nameless)));
  // A name that is not a string is treated like a missing name, although the data beside it is
  // complete.
  const ValueDict numbered{{"notification", Value(0)}, {"data", json(kNewSessionData)}};
  EXPECT_TRUE(isEmpty(parser.parse(&numbered)));
  // Covers all three calls above: they bypass the fixture's parse method, so nothing cleared the
  // log between them.
  EXPECT_TRUE(logger_->records().empty());
}

// The entry point the channel calls: it keeps what it is handed.
struct DeliveredNotifications {
  // Name and data of each call in order of arrival. The test below finds its notifications by
  // their position.
  std::vector<std::pair<std::string, ValueDict>> received;
};

// The object is allocated once and never deleted, so a call arriving while the process shuts down
// would still find it alive.
DeliveredNotifications& delivered() {
  static DeliveredNotifications& d = *new DeliveredNotifications;
  return d;
}

// The channel finds its entry class by this text, so the registration and the property override
// must use the same one.
constexpr const char* kRecordingEntryClass = "ReplayParserTests.RecordingEntry";

void registerRecordingEntryClass() {
  // The initializer of a local static runs once, which keeps a repeated call from registering the
  // class twice.
  static const bool registered = [] {
    // The start method reports success at once, so the channel can reach its started state without
    // a real replay agent. The second method stores its arguments and answers with an empty
    // dictionary.
    platform::ClassBuilder<>(kRecordingEntryClass, platform::NSObject::staticClass())
        .classMethod("startOnSuccess:onError:", [](platform::Class*, QVXReplayStartSuccessBlock ok,
                                                   QVXReplayStartErrorBlock) { ok(); })
        .classMethod("handleZazozaVozivNotificationWithType:data:",
                     [](platform::Class*, const std::string& name, const ValueDict& data) {
                       delivered().received.emplace_back(name, data);
                       return ValueDict();
                     })
        .registerClass();
    return true;
  }();
  (void)registered;
}

TEST_F(NotificationParserTest, WhatTheAgentsReplayChannelDeliversParses) {
  platform::AppSandbox::setUpFresh("ReplayParserApp");
  // The first override points the channel at the recording class, and the second turns on opt-in
  // mode, which the check on the screen recording choice further down depends on. Both have to be
  // in place before the channel launches.
  qvx::Assembly::shared().getPropertyManager()->addOverrides(
      {{"QVXReplayAgentClass", Value(kRecordingEntryClass)}, {"QVXUserOptIn", Value(true)}});
  qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
  registerRecordingEntryClass();

  auto session = std::make_shared<QVXSessionInfo>();
  // Too large for 32 bits, so a narrowing anywhere between the session and the parser would change
  // the id.
  session->setVisitorId(12345678901234);
  session->setSessionId(7);
  session->setSessionSequence(2);
  session->setServerId(9);
  session->setActive(true);
  // The values differ from the parser's fallbacks: 300 instead of 150 KB, 40 instead of 0 percent,
  // and color masking off instead of on. The checks below would otherwise pass even if the channel
  // lost them.
  const Value serverAnswer = json(
      R"({"appConfig": {"capture": 1, "replayConfig": {"capture": 1, "isFMSRConfig": true,
                                                        "trafficControlPercentage": 40}},
          "zazozaVozivConfig": {"maxBeaconSizeKb": 300,
                                "replayConfig": {"colorMasking": false}}})");
  const QVXBeaconResponse configuration = QVXBeaconResponse::initWithJSONDictionary(&serverAnswer);

  auto channel = std::make_shared<QVXReplayAgentChannel>();
  channel->launchAgent();
  // The notifications below are meant for a running agent, so the test stops here if the launch
  // did not succeed.
  ASSERT_EQ(channel->replayAgentState(), QVXReplayAgentStateStarted);
  const ValueDict payload = QVXSessionParamsManager::replayPayload(&configuration);
  // The last argument selects the kind of notification: 0 arrives as a new session, 3 as a status
  // update and 2 as a server id change. The order of these four calls fixes the positions 0 to 3
  // used for parsing.
  channel->notifyReplayAgentOfChanges(session, payload, 0);
  channel->notifyReplayAgentOfChanges(session, payload, 3);
  channel->notifyReplayAgentOfChanges(session, QVXSessionParamsManager::replayPayload(nullptr), 3);
  channel->notifyReplayAgentOfChanges(session, std::nullopt, 2);
  // The calls reach the recording class while the main run loop turns, so the test has to drive it
  // until all four are there. If the limit passes first, the test ends before it reads positions
  // that don't exist.
  ASSERT_TRUE(
      platform::RunLoop::main().runUntil([] { return delivered().received.size() == 4; }, 10));

  const MANotificationParser parser;
  // Puts name and data back into the dictionary form that the parser takes. It lets a ReplayError
  // pass through, which the third delivery needs.
  const auto parseDelivered = [&](std::size_t i) {
    const auto& [name, data] = delivered().received.at(i);
    const ValueDict notification{{"notification", Value(name)}, {"data", Value(data)}};
    return parser.parse(&notification);
  };

  const MANotificationData newSession = parseDelivered(0);
  ASSERT_TRUE(newSession.sessionNotificationData);
  // The numeric visitor id from the session has become text, while the session id and sequence
  // stay numbers.
  EXPECT_EQ(newSession.sessionNotificationData->visitId, (VisitId{"12345678901234", 7, 2}));
  EXPECT_EQ(newSession.sessionNotificationData->serverId, 9);
  ASSERT_TRUE(newSession.configNotificationData);
  const auto& config = *newSession.configNotificationData;
  EXPECT_TRUE(config.capture);
  EXPECT_TRUE(config.rumCapture);
  EXPECT_TRUE(config.fullSessionConfigReceived);
  EXPECT_EQ(config.trafficControlPercentage, 40);
  EXPECT_EQ(config.maxBeaconSizeKb, 300);
  EXPECT_FALSE(config.colorMaskingEnabled);
  // In opt-in mode a fresh install has made no screen-recording choice: the channel sends null.
  EXPECT_FALSE(config.screenRecordOptIn);
  EXPECT_FALSE(config.trimCrashReplayOptIn);

  // "sessionActive" arrives as a Boolean.
  const MANotificationData statusUpdate = parseDelivered(1);
  ASSERT_TRUE(statusUpdate.sessionNotificationData);
  // The same session was active at the first delivery too, but the activity is checked on the
  // status update.
  EXPECT_TRUE(statusUpdate.sessionNotificationData->isActive);
  EXPECT_TRUE(statusUpdate.configNotificationData);

  // Without a configuration the channel sends null: the status update fails as a whole.
  try {
    // The session in this delivery is valid, yet no partial record comes back. A status update
    // tolerates a bad session but not a missing configuration. Code 1 is the same error as for a
    // null configuration in the table.
    parseDelivered(2);
    ADD_FAILURE() << "a status update without configuration parsed";
  } catch (const ReplayError& error) {
    EXPECT_TRUE(error.is("ConfigurationNotificationParserError", 1));
  }

  // This call was made without any payload. The id 9 comes from the session object, and the parser
  // needs nothing else for this kind.
  const MANotificationData serverId = parseDelivered(3);
  ASSERT_TRUE(serverId.serverIdNotificationData);
  EXPECT_EQ(serverId.serverIdNotificationData->serverId, 9);
}

}  // namespace qvx::replay::notification_parser_test
