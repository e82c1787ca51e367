/*
 * Provides the recording doubles and the fixture on which tests of the store are built. SetUp puts
 * the recording controller into the shared globals, and a test then calls installLayer, so what
 * the layer reports ends up in lists and counters that the test can read. Log checks go through a
 * capturing sink that stays registered for as long as the fixture object lives. The builders make
 * measurements and session records dated backwards from kNow, which keeps ages exact and
 * independent of the running time.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Communication/qvx_crash_events_state_machine.h"
#include "agent/classic/Quorvane/Communication/qvx_internal_directive.h"
#include "agent/classic/Quorvane/Communication/qvx_sqlite_abstraction_layer.h"
#include "platform/oslog/log_sink.h"
#include "tests/agent/classic/measurement_fixture.h"

namespace qvx::testing {

// An agent controller that records what the store tells it.
class RecordingAgentController final : public QVXAgentController {
 public:
  QVXApplicationSettings application() const override { return {"app-id", "Demo", std::nullopt}; }
  std::string agentApiVersion() const override { return "8.349.1.1007"; }
  void refreshSampleRate() override {}
  // The lock is the one takeDirectives uses, so a directive may arrive on another thread while the
  // test collects.
  void enqueueNotificationNormal(std::shared_ptr<QVXInternalDirective> directive) override {
    std::lock_guard lock(mutex);
    directives.push_back(std::move(directive));
  }
  void abortCommManager() override { ++aborts; }
  void completeShutdown() override { ++shutdowns; }
  void dbManagerShutdownCompleted() override { ++dbShutdowns; }

  // Hands over the list and leaves it empty in one locked step: a directive that arrives meanwhile
  // waits for the next call, and none is handed over twice.
  std::vector<std::shared_ptr<QVXInternalDirective>> takeDirectives() {
    std::lock_guard lock(mutex);
    return std::exchange(directives, {});
  }

  std::mutex mutex;
  std::vector<std::shared_ptr<QVXInternalDirective>> directives;
  // The callbacks raise these counters without taking the mutex, hence the atomics.
  std::atomic<int> aborts{0};
  std::atomic<int> shutdowns{0};
  std::atomic<int> dbShutdowns{0};
};

// A crash-events state machine that records what the purge tells it.
class RecordingCrashStateMachine final : public QVXCrashEventsStateMachineProtocol {
 public:
  void addCrash(std::shared_ptr<QVXMeasurement> crash) override { crashes.push_back(crash); }
  void setPurgeOldSessionsDidFinish(bool finished) override { purgeFinished = finished; }
  void postCrashEventsNotificationIfReady() override { ++posts; }
  // Plain fields without a lock: read them once the purge that fills them has ended.
  std::vector<std::shared_ptr<QVXMeasurement>> crashes;
  bool purgeFinished = false;
  int posts = 0;
};

// The measurement fixture with the classic store's file in the app's tmp, log lines captured and
// a recording controller in the shared state.
class StoreTest : public MeasurementTest {
 protected:
  void SetUp() override {
    // The base set-up goes first, since the steps below use globals_ and session_ inherited from
    // it.
    MeasurementTest::SetUp();
    logger_ = std::dynamic_pointer_cast<Logger>(Assembly::shared().getLegacyLogger());
    // The cast gives null if the legacy logger is of another type; the assertion then leaves SetUp
    // before the pointer is used.
    ASSERT_NE(logger_, nullptr);
    logger_->setLogLevel(LogLevel::all);
    globals_->setAgentController(controller_);
    session_->setApplId("app-id");
  }

  // Returns null when creation fails and then leaves the shared state as it was, so a test can
  // examine the failure itself.
  std::shared_ptr<QVXSqliteAbstractionLayer> installLayer() {
    auto layer = QVXSqliteAbstractionLayer::create();
    if (layer) globals_->setSqlAbstractionLayer(layer);
    return layer;
  }

  // Log lines written so far that contain `text`.
  std::vector<std::string> logLines(const std::string& text) {
    return capturedLines(*logger_, *captured_, text);
  }
  std::size_t countLog(const std::string& text) { return logLines(text).size(); }
  void clearLog() {
    // Without the wait, lines still on their way to the sink would arrive after the clear and
    // count towards the next step.
    logger_->waitUntilWritten();
    captured_->clear();
  }

  // A measurement of the session (none: the current one) started `age` seconds before now.
  std::shared_ptr<QVXMeasurement> measurement(
      int64_t type, const std::string& name, double age = 10,
      std::shared_ptr<QVXSessionIdentificationProtocol> session = nullptr,
      uint32_t lifecycleSequence0 = 0) {
    auto m = std::make_shared<QVXMeasurement>();
    m->setSessionIdent(session ? session : session_);
    m->setEventType(type);
    m->setName(name);
    // A larger age means an earlier start. By default this is kNow - 10, which is 40 seconds after
    // the default start of a sessionRecord, kNow - 50.
    m->setStartTimestamp(platform::Date(kNow - age));
    m->setLifecycleSequence0(lifecycleSequence0);
    return m;
  }

  static std::shared_ptr<QVXSessionInfo> sessionRecord(uint64_t visitor, uint32_t id,
                                                       int32_t sequence, double startedAgo = 50) {
    auto session = std::make_shared<QVXSessionInfo>();
    session->setVisitorId(visitor);
    session->setSessionId(id);
    session->setSessionSequence(sequence);
    session->setStartedTimestamp(platform::Date(kNow - startedAgo));
    session->setApplId("app-id");
    session->setBundleIdentifier("com.example.demo");
    session->setReplayAgentState("idle");
    return session;
  }

  // Keeps the order of the list, so comparing the result checks the sequence as well as the
  // contents.
  static std::vector<std::string> names(const QVXMeasurementList& list) {
    std::vector<std::string> result;
    for (const auto& m : list) result.push_back(m->name());
    return result;
  }

  std::shared_ptr<Logger> logger_;
  std::shared_ptr<platform::CaptureLogSink> captured_ =
      std::make_shared<platform::CaptureLogSink>();
  // Must stay below captured_, which its initialiser reads: members are initialised in the order
  // of declaration.
  platform::ScopedLogSink sink_{captured_};
  std::shared_ptr<RecordingAgentController> controller_ =
      std::make_shared<RecordingAgentController>();
};

}  // namespace qvx::testing
