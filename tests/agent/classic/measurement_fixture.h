/*
 * These helpers and the base fixture serve tests of the classic agent's measurements. The fixture
 * pins the clock, then puts a known session and a recording self-monitoring sink into the shared
 * state, so a test can run agent code and read back what it reported. The recorders take a mutex
 * around their lists, so calls arriving from different threads do not corrupt them. The globals
 * and session pointers are null until SetUp has run, so a derived fixture with its own SetUp has
 * to call this one first.
 */
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Communication/qvx_sqlite_abstraction_layer.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "platform/oslog/log_sink.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/classic/classic_fixture.h"

namespace qvx::testing {

// The lines `logger` has written into `sink` so far that contain `text`.
inline std::vector<std::string> capturedLines(Logger& logger, platform::CaptureLogSink& sink,
                                              const std::string& text) {
  // Lines still on their way to the sink would be missed without this wait. An empty text matches
  // every line.
  logger.waitUntilWritten();
  std::vector<std::string> found;
  for (const auto& line : sink.lines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// A self-monitoring sink that records what it is told.
class RecordingSelfMonitoring final : public QVXSelfMonitoringProtocol {
 public:
  void setDbManager(std::shared_ptr<QVXDataPersistanceProtocol>) override {}
  int32_t monitoringEventWithName(const std::string& name,
                                  const std::optional<std::string>& payload) override {
    std::lock_guard lock(mutex);
    // An absent payload is kept as "(none)", so a test can tell it from an empty string.
    events.emplace_back(name, payload.value_or("(none)"));
    return 2;
  }
  int32_t monitoringException(const platform::NSException&, const std::string& name) override {
    // The mutex is taken inside this call; holding it here as well would deadlock, since
    // std::mutex is not recursive.
    return monitoringEventWithName(name, std::nullopt);
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> result;
    for (const auto& [name, payload] : events) result.push_back(name);
    return result;
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

// A database manager that keeps the measurements handed to it.
class RecordingPersistance final : public QVXDataPersistanceProtocol {
 public:
  bool enqueueCategory(int32_t, std::any) override { return true; }
  bool enqueueInsertMeasurement(std::shared_ptr<QVXMeasurement> measurement) override {
    std::lock_guard lock(mutex);
    measurements.push_back(std::move(measurement));
    return true;
  }
  void waitUntilQueueEmpty() override {}
  std::mutex mutex;
  std::vector<std::shared_ptr<QVXMeasurement>> measurements;
};

// A store that holds one crash report for every session.
class FakeCrashStore final : public QVXSqliteAbstractionLayer {
 public:
  std::optional<std::string> getCrashReportForSessionIdentification(
      const QVXSessionIdentificationProtocol&) override {
    ++reads;
    return report;
  }
  std::vector<std::shared_ptr<QVXMeasurement>> getMeasurementsForSessionIdentification(
      const QVXSessionIdentificationProtocol&, int32_t) override {
    return {};
  }
  // Empty until a test sets it, and then returned whatever session is asked for.
  std::optional<std::string> report;
  // Lookups are counted even when they find no report.
  int reads = 0;
};

// The clock at a fixed time, a current session that started 100 s before it, and a recording
// self-monitoring sink in the shared state.
class MeasurementTest : public ClassicTest {
 protected:
  static constexpr double kNow = 1714555812.0;

  void SetUp() override {
    // Has to run first: it renews the shared state, and an instance fetched earlier would be the
    // old one.
    ClassicTest::SetUp();
    globals_ = QVXGlobals::sharedInstance();
    globals_->setSelfMonitoringManager(selfMonitoring_);
    session_ = std::make_shared<QVXSessionInfo>();
    session_->setVisitorId(12345678901234);
    session_->setSessionId(7);
    session_->setSessionSequence(2);
    session_->setStartedTimestamp(sessionStart());
    globals_->sessionCache()->setSessionInfo(session_);
  }

  static platform::Date now() { return platform::Date(kNow); }
  // With kNow at 1714555812 the session starts at 1714555712.
  static platform::Date sessionStart() { return platform::Date(kNow - 100); }

  // As a member it is built before SetUp runs, so the state renewed there already sees the fixed
  // time.
  platform::ScopedManualClock clock_{1'000'000'000, kNow};
  std::shared_ptr<QVXGlobals> globals_;
  std::shared_ptr<QVXSessionInfo> session_;
  std::shared_ptr<RecordingSelfMonitoring> selfMonitoring_ =
      std::make_shared<RecordingSelfMonitoring>();
};

}  // namespace qvx::testing
