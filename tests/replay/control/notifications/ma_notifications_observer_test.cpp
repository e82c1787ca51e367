/*
 * Checks how a notification becomes a session state, a set of listener calls and a reply code. The
 * first tests feed SessionStateCalculator and DiceSimulator directly, with a fixed or scripted
 * draw. The ObserverTest cases then send whole notifications through one MANotificationsObserver,
 * whose listeners append to a shared CallLog, so a single list shows both which listeners were
 * called and in what order. The log and the logger keep growing within a test, so clear() must run
 * before each case that compares whole lists.
 */
#include "replay/QuorvaneSessionReplay/control/notifications/ma_notifications_observer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Contracts/proxy_session_replay_state_change.h"
#include "platform/security/secure_random.h"
#include "replay/QuorvaneSessionReplay/control/notifications/session_state_calculator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/crash_listener.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/rage_tap_listener.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "tests/replay/control/notifications/fixed_dice.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay::observer_test {

using platform::Value;
using platform::ValueDict;

using qvx::replay::fakes::FixedDice;

// Pairs the configuration with dice whose result is set in advance, so a table row can ask for a
// sampled-in or sampled-out session without touching the random source.
SessionStateConfiguration stateConfiguration(const ConfigurationNotificationData& configuration,
                                             DiceResult dice) {
  return SessionStateConfiguration(configuration, std::make_shared<FixedDice>(dice));
}

TEST(SessionStateCalculatorTest, CalculateTable) {
  struct Row {
    const char* what;
    std::optional<bool> screenRecord;
    bool trim;
    bool full;
    DiceResult dice;
    bool crashes;
    bool rumCrash;
    bool capture;
    // recording is the state of a session that its opt-ins do not raise to anything more; the
    // observer drops such a session on a status update.
    SessionState expected;
  };
  using enum SessionState;
  constexpr auto passed = DiceResult::passed;
  constexpr auto failed = DiceResult::failed;
  // The rows separate two ways to a crash state. With screen recording opted in and the full
  // configuration received, the draw decides: passed gives full even with crashes, rumCrash and
  // capture off, while failed gives fullCrash only if crashes and rumCrash are both on. Otherwise
  // trimCrash needs rumCrash and capture, but not crashes. An explicit refusal of screen recording
  // gives recording even though trim is set.
  const Row rows[] = {
      {"no choice, no crash replay", std::nullopt, false, true, passed, true, true, true,
       recording},
      {"screen recording refused", false, true, true, passed, true, true, true, recording},
      {"full, sampled in", true, false, true, passed, false, false, false, full},
      {"full, sampled out, crashes off", true, true, true, failed, false, true, true, recording},
      {"full, sampled out, crash reports refused", true, true, true, failed, true, false, true,
       recording},
      {"full, sampled out", true, false, true, failed, true, true, false, fullCrash},
      {"no choice with crash replay, capture off", std::nullopt, true, false, passed, true, true,
       false, recording},
      {"screen recording without full configuration, crash reports refused", true, false, false,
       passed, true, false, true, recording},
      {"no choice with crash replay", std::nullopt, true, true, passed, false, true, true,
       trimCrash},
      {"screen recording without full configuration", true, false, false, failed, false, true, true,
       trimCrash},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ConfigurationNotificationData configuration;
    configuration.screenRecordOptIn = row.screenRecord;
    configuration.trimCrashReplayOptIn = row.trim;
    configuration.fullSessionConfigReceived = row.full;
    configuration.crashesEnabled = row.crashes;
    configuration.rumCrashReportOptIn = row.rumCrash;
    configuration.capture = row.capture;
    EXPECT_EQ(SessionStateCalculator().calculate(stateConfiguration(configuration, row.dice)),
              row.expected);
  }
}

// A roll passes when the draw is at most the percentage. Word 29 draws 30, which passes at 30,
// while word 30 draws 31 and fails. The smallest draw is 1, so a percentage of 0 or below cannot
// pass; the largest is 100, so one of 100 or above cannot fail.
TEST(DiceSimulatorTest, DrawsOneToOneHundredAgainstThePercentage) {
  struct Row {
    std::uint64_t word;  // the draw is word + 1
    std::int64_t percentage;
    DiceResult expected;
  };
  const Row rows[] = {
      {29, 30, DiceResult::passed},  {30, 30, DiceResult::failed}, {99, 100, DiceResult::passed},
      {99, 250, DiceResult::passed}, {0, 0, DiceResult::failed},   {0, -5, DiceResult::failed},
      {0, 1, DiceResult::passed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.word << " at " << row.percentage);
    platform::ScopedSecureRandomSource source({row.word});
    EXPECT_EQ(DiceSimulator().roll(row.percentage), row.expected);
    // The source counts the words taken, so this also catches a roll that draws again to reach its
    // answer.
    EXPECT_EQ(source.draws(), 1u);
  }
}

TEST(DiceSimulatorTest, TheConfigurationClampsThePercentageAndDrawsOnlyForScreenRecording) {
  ConfigurationNotificationData configuration;
  configuration.screenRecordOptIn = true;
  // 250 becomes 100, so even the highest draw of 100 passes; -5 becomes 0, so even the lowest draw
  // of 1 fails.
  for (const auto& [given, clamped, word, dice] :
       {std::tuple{250, 100, 99u, DiceResult::passed}, std::tuple{-5, 0, 0u, DiceResult::failed},
        std::tuple{30, 30, 29u, DiceResult::passed}}) {
    SCOPED_TRACE(given);
    configuration.trafficControlPercentage = given;
    platform::ScopedSecureRandomSource source({word});
    const SessionStateConfiguration state(configuration, std::make_shared<DiceSimulator>());
    EXPECT_EQ(state.trafficControlPercentage(), clamped);
    EXPECT_EQ(state.diceResult(), dice);
    // A clamped percentage of 0 still costs a draw: the roll is made for an opted-in configuration
    // whatever its chance of passing.
    EXPECT_EQ(source.draws(), 1u);
  }
  // A refusal and a missing choice both stay at pending with no word taken, so pending means that
  // no roll was made, not that one failed.
  for (const std::optional<bool> screenRecord :
       {std::optional<bool>(false), std::optional<bool>()}) {
    configuration.screenRecordOptIn = screenRecord;
    platform::ScopedSecureRandomSource source({0});
    const SessionStateConfiguration state(configuration, std::make_shared<DiceSimulator>());
    EXPECT_EQ(state.diceResult(), DiceResult::pending);
    EXPECT_EQ(source.draws(), 0u);
  }
}

// Every call the observer makes, in order, as one list of texts.
struct CallLog {
  // Held for each append and by the fixture's calls() and clear(), so the list stays whole even if
  // a listener is called on another thread.
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};

class RecordingSessionListener final : public SessionChangesListener {
 public:
  explicit RecordingSessionListener(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void newSession(const SessionNotificationData& session) override {
    log_->add("newSession " + session.visitId.visitorId);
  }
  void sessionStatusChanged(SessionState state) override {
    // Written as the enum's number. In the expected lists 2 is full and 3 is fullCrash, so
    // renumbering SessionState changes these texts.
    log_->add("sessionStatusChanged " + std::to_string(static_cast<int>(state)));
  }
  void sessionDiscarded() override { log_->add("sessionDiscarded"); }

 private:
  std::shared_ptr<CallLog> log_;
};

class RecordingConfigurationListener final : public ConfigurationChangesListener {
 public:
  explicit RecordingConfigurationListener(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void configurationDidChange(const ConfigurationNotificationData& c) override {
    // The percentage stands for the whole configuration; record() sets it to 30, hence the
    // expected "configurationDidChange 30".
    log_->add("configurationDidChange " + std::to_string(c.trafficControlPercentage));
  }

 private:
  std::shared_ptr<CallLog> log_;
};

// One object takes the observer's crash, server id and rage tap roles; the fixture passes the same
// pointer three times.
class RecordingOtherListeners final : public CrashListener,
                                      public ServerIdChangeListener,
                                      public RageTapListener {
 public:
  explicit RecordingOtherListeners(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void crashesReceived(const CrashNotificationData& crashes) override {
    // Only the number of visits is logged, so a change to the visits themselves goes unnoticed
    // here.
    log_->add("crashesReceived " + std::to_string(crashes.crashedVisitIds.size()));
  }
  void serverIdChanged(std::int64_t serverId) override {
    log_->add("serverIdChanged " + std::to_string(serverId));
  }
  void rageTapDetected(const platform::ValueArray& timestamps) override {
    log_->add("rageTapDetected " + std::to_string(timestamps.size()));
  }

 private:
  std::shared_ptr<CallLog> log_;
};

// Stands for a listener of the agent's replay-state fan-out.
class RecordingReplayStateListener final : public SessionReplayStateChangeListener {
 public:
  explicit RecordingReplayStateListener(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void sessionReplayStateDidChange(bool isRecording,
                                   const std::optional<std::string>& algorithm) override {
    // A missing algorithm is spelled out as "(none)", which keeps it apart from an empty text.
    log_->add(std::string("replayState ") + (isRecording ? "true " : "false ") +
              algorithm.value_or("(none)"));
  }

 private:
  std::shared_ptr<CallLog> log_;
};

// Wires a real observer, calculator, bridge and accumulator to recording listeners. Members are
// initialised in declaration order, so log_ must stay above the recorders that share it, and
// others_, proxy_ and accumulator_ above observer_, whose initialiser uses them.
class ObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The members, observer_ included, are built before SetUp runs. A logger fetched in the
    // observer's constructor would therefore not be this one.
    qvx::SingletonScopeContainer::registerInstance<LegacyLoggerProtocol>(logger_);
    // The replay state is recorded at the far end of its path, from the bridge through the proxy
    // to this listener, so the real fan-out is covered too.
    proxy_->addListener(replayState_);
  }

  // A status update or new session with a full configuration; screen recording opted in.
  static MANotificationData record(bool active = true) {
    // Each call builds a new value, so a test can switch off one part without affecting the next
    // case. Scripted words are weighed against the percentage of 30 set below: word 29 passes,
    // word 30 does not.
    MANotificationData data;
    data.sessionNotificationData = SessionNotificationData{VisitId{"42", 7, 3}, 5, active};
    ConfigurationNotificationData configuration;
    configuration.rumCrashReportOptIn = true;
    configuration.screenRecordOptIn = true;
    configuration.capture = true;
    configuration.rumCapture = true;
    configuration.fullSessionConfigReceived = true;
    configuration.trafficControlPercentage = 30;
    configuration.crashesEnabled = true;
    data.configNotificationData = configuration;
    return data;
  }

  // An answer without "sr", or with one that is not text, becomes a text that matches no expected
  // code, so the comparison fails instead of at() throwing.
  std::string reply(const ValueDict& answer) {
    EXPECT_EQ(answer.size(), 1u);
    return answer.contains("sr") ? answer.at("sr").asString().value_or("?") : "(none)";
  }

  // Returns a copy made under the lock, which stays valid while later calls are added or the log
  // is cleared.
  std::vector<std::string> calls() {
    std::lock_guard lock(log_->mutex);
    return log_->calls;
  }
  // Empties the call log and the logger together, since the tests compare complete lists of both.
  void clear() {
    std::lock_guard lock(log_->mutex);
    log_->calls.clear();
    logger_->clear();
  }

  std::shared_ptr<testing::RecordingLegacyLogger> logger_ =
      std::make_shared<testing::RecordingLegacyLogger>();
  std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
  std::shared_ptr<RecordingOtherListeners> others_ =
      std::make_shared<RecordingOtherListeners>(log_);
  std::shared_ptr<RecordingReplayStateListener> replayState_ =
      std::make_shared<RecordingReplayStateListener>(log_);
  std::shared_ptr<ProxySessionReplayStateChange> proxy_ =
      std::make_shared<ProxySessionReplayStateChange>();
  std::shared_ptr<SRScreenshotMetricsAccumulator> accumulator_ =
      std::make_shared<SRScreenshotMetricsAccumulator>();
  MANotificationsObserver observer_{std::make_shared<RecordingSessionListener>(log_),
                                    std::make_shared<RecordingConfigurationListener>(log_),
                                    others_,
                                    others_,
                                    others_,
                                    std::make_shared<SessionStateCalculator>(),
                                    std::make_shared<SessionReplayStateNotifierBridge>(proxy_),
                                    accumulator_};
};

TEST_F(ObserverTest, OptInsDecideWhetherANewSessionStarts) {
  struct Row {
    std::optional<bool> screenRecord;
    bool trim;
    bool allowed;
    const char* sr;
  };
  // Only an explicit refusal blocks the start: a missing choice is allowed even with crash replay
  // off, while false is blocked although crash replay is on. The reply does not show this, as the
  // allowed second row and the blocked last row both answer "1c3".
  const Row rows[] = {
      {true, false, true, "1r3"},
      {std::nullopt, true, true, "1c3"},
      {std::nullopt, false, false, "13"},
      {false, true, false, "1c3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.screenRecord.has_value() << row.trim);
    clear();
    MANotificationData data = record();
    data.configNotificationData->screenRecordOptIn = row.screenRecord;
    data.configNotificationData->trimCrashReplayOptIn = row.trim;
    // No random words are scripted here, because the new-session code is the same whatever the
    // draw.
    EXPECT_EQ(reply(observer_.handle(data, MANotificationType::newSession)), row.sr);
    if (row.allowed) {
      // The order matters: the session listener hears first, then the configuration listener, and
      // the replay state is announced last.
      EXPECT_EQ(calls(), (std::vector<std::string>{"newSession 42", "configurationDidChange 30",
                                                   "replayState true (none)"}));
      EXPECT_EQ(logger_->messages(),
                (std::vector<std::string>{
                    "[SessionReplayStateNotifier] session_replay_enabled = true (new session)"}));
    } else {
      // A blocked start is still announced, as false, so replay-state listeners are not left with
      // an earlier true.
      EXPECT_EQ(calls(), (std::vector<std::string>{"replayState false (none)"}));
      EXPECT_EQ(logger_->messages(),
                (std::vector<std::string>{
                    "Couldn't start new session because optIns don't allow it",
                    "[SessionReplayStateNotifier] session_replay_enabled = false (new session)"}));
    }
    // The refusal is logged at the same level as a successful start, unlike the severe line of a
    // status update that stays recording.
    for (const auto& line : logger_->records()) {
      EXPECT_EQ(line.level, static_cast<std::int64_t>(LogLevel::all));
      EXPECT_EQ(line.category, static_cast<std::int64_t>(LogCategory::sessionReplay));
    }
  }
}

TEST_F(ObserverTest, AStatusUpdateDrawsOnceForItsStateAndItsReply) {
  struct Row {
    std::uint64_t word;
    bool crashes;
    std::vector<std::string> calls;
    const char* sr;
  };
  const Row rows[] = {
      // Drawn 30 of 30: recorded in full.
      {29,
       false,
       {"sessionStatusChanged 2", "configurationDidChange 30", "replayState true (none)"},
       "1rf"},
      // Drawn 31: sampled out; without crashes the session stays recording and is dropped, and
      // the reply tells of that same draw.
      {30, false, {"sessionDiscarded", "replayState false (none)"}, "1rf2"},
      // Sampled out with crashes: full crash.
      {30,
       true,
       {"sessionStatusChanged 3", "configurationDidChange 30", "replayState true (none)"},
       "1rkf2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sr);
    clear();
    MANotificationData data = record();
    data.configNotificationData->crashesEnabled = row.crashes;
    // The two spare words make a second draw visible: after word 29 passes, word 99 would draw 100
    // and fail, so a reply with its own roll would no longer agree with the state.
    platform::ScopedSecureRandomSource source({row.word, 99, 0});
    EXPECT_EQ(reply(observer_.handle(data, MANotificationType::sessionStatusUpdate)), row.sr);
    // State and reply must come from one roll; separate rolls could record a session in full while
    // telling the agent that it was sampled out.
    EXPECT_EQ(source.draws(), 1u);
    EXPECT_EQ(calls(), row.calls);
  }
  // clear() ran at the start of the last row, so this looks only at that row, where crashes turned
  // the failed draw into fullCrash and nothing was discarded.
  EXPECT_EQ(logger_->count("Discarded session because state remains as recording."), 0u);
  clear();
  // Repeats the second row alone to check its log lines: a draw of 31 against 30 with crashes off
  // leaves the state at recording.
  platform::ScopedSecureRandomSource source({30});
  MANotificationData data = record();
  data.configNotificationData->crashesEnabled = false;
  observer_.handle(data, MANotificationType::sessionStatusUpdate);
  const auto lines = logger_->records();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "Discarded session because state remains as recording.");
  EXPECT_EQ(lines[0].level, static_cast<std::int64_t>(LogLevel::severe));
  EXPECT_EQ(lines[0].category, static_cast<std::int64_t>(LogCategory::configuration));
  EXPECT_EQ(lines[1].message,
            "[SessionReplayStateNotifier] session_replay_enabled = false (session discarded)");
}

TEST_F(ObserverTest, AStatusUpdateWithoutAnActiveCapturedSessionDiscardsIt) {
  // Three separate reasons to discard follow: no session part, a session that is not active, and
  // rumCapture off while capture itself stays on.
  MANotificationData absent = record();
  absent.sessionNotificationData.reset();
  MANotificationData inactive = record(false);
  MANotificationData captureOff = record();
  captureOff.configNotificationData->rumCapture = false;
  for (const MANotificationData& data : {absent, inactive, captureOff}) {
    clear();
    // Drawn 100 of 30: the reply still tells of the draw.
    platform::ScopedSecureRandomSource source({99});
    // This is also the code of a sampled-out session with crashes on: the reply follows the
    // configuration and the draw, and a missing or inactive session does not alter it.
    EXPECT_EQ(reply(observer_.handle(data, MANotificationType::sessionStatusUpdate)), "1rkf2");
    EXPECT_EQ(source.draws(), 1u);
    EXPECT_EQ(calls(), (std::vector<std::string>{"sessionDiscarded", "replayState false (none)"}));
    // The first message differs from the one for a state that stays recording, so the log tells
    // the two kinds of discard apart.
    EXPECT_EQ(logger_->messages(),
              (std::vector<std::string>{
                  "Received a discarded session from QV agent.",
                  "[SessionReplayStateNotifier] session_replay_enabled = false (session "
                  "discarded)"}));
  }
}

TEST_F(ObserverTest, ThePreviewAlgorithmIsNormalisedAndOnlyKnownOnesAreStored) {
  struct Row {
    std::optional<std::string> given;
    std::optional<std::string> passed;
  };
  // Outer white space is stripped and letters are lowered before the lookup, so "\tUIChanges\n" is
  // found as "uichanges". The inner hyphen of "ui-changes" is not removed, which leaves it
  // unknown. An unknown, empty or missing name is passed on as no algorithm.
  const Row rows[] = {
      {"\tUIChanges\n", "uichanges"}, {" EVENT", "event"},
      {"ui-changes", std::nullopt},   {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given.value_or("(none)"));
    for (const auto type :
         {MANotificationType::newSession, MANotificationType::sessionStatusUpdate}) {
      clear();
      {
        std::lock_guard lock(accumulator_->lock());
        // A known starting value shows whether handle() wrote to the accumulator. The block ends
        // the lock before that call, since a status update stores into the same accumulator.
        accumulator_->setRecordingAlgorithm("before");
      }
      MANotificationData data = record();
      data.configNotificationData->crossPlatformPreviewRecordingAlgorithm = row.given;
      // Word 0 draws 1 against 30, so the status update is recorded in full and ends in a notice
      // of true.
      platform::ScopedSecureRandomSource source({0});
      observer_.handle(data, type);
      // The replay-state notice is the last call for both types, after the session and
      // configuration calls, so back() is enough.
      EXPECT_EQ(calls().back(), "replayState true " + row.passed.value_or("(none)"));
      std::lock_guard lock(accumulator_->lock());
      // The algorithm is stored on a status update with a known name. A new session passes it on
      // without storing it, and an unknown name leaves the earlier value in place rather than
      // clearing it.
      EXPECT_EQ(
          accumulator_->recordingAlgorithm(),
          type == MANotificationType::sessionStatusUpdate && row.passed ? row.passed : "before");
    }
  }
}

TEST_F(ObserverTest, OtherKindsGoToTheirListenersAndAnswerEmpty) {
  MANotificationData data = record();
  data.crashNotificationData = CrashNotificationData{{VisitId{"1", 2, -1}}};
  data.serverIdNotificationData = ServerIdNotificationData{9};
  data.rageTapNotificationData = RageTapNotificationData{{Value(1.5), Value(2.5)}};
  // record() also carries an active session, yet these four kinds make no session call: the type
  // alone chooses which listener hears of it.
  EXPECT_TRUE(observer_.handle(data, MANotificationType::serverConfigurationChanged).empty());
  EXPECT_TRUE(observer_.handle(data, MANotificationType::serverIdForceChanged).empty());
  EXPECT_TRUE(observer_.handle(data, MANotificationType::crashEvents).empty());
  EXPECT_TRUE(observer_.handle(data, MANotificationType::rageTap).empty());
  EXPECT_EQ(calls(), (std::vector<std::string>{"configurationDidChange 30", "serverIdChanged 9",
                                               "crashesReceived 1", "rageTapDetected 2"}));

  // A kind without its parts does nothing.
  clear();
  MANotificationData configurationOnly;
  // Taken without the session part, so even newSession lacks something it needs.
  configurationOnly.configNotificationData = record().configNotificationData;
  for (const auto type : {MANotificationType::newSession, MANotificationType::serverIdForceChanged,
                          MANotificationType::crashEvents, MANotificationType::rageTap}) {
    EXPECT_TRUE(observer_.handle(configurationOnly, type).empty());
  }
  const MANotificationData empty;
  // With no configuration a status update is ignored, whereas one with a configuration but no
  // session discards the session. The difference keeps an empty notification from ending a running
  // replay.
  for (const auto type :
       {MANotificationType::serverConfigurationChanged, MANotificationType::sessionStatusUpdate}) {
    EXPECT_TRUE(observer_.handle(empty, type).empty());
  }
  // Nothing is cleared between the two loops, so this covers all the ignored kinds at once.
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(logger_->records().empty());
}

}  // namespace qvx::replay::observer_test
