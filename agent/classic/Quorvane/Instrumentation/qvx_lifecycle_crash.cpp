// Crashes as classic crash measurements (event type 50): the previous run's crash at start-up and
// crashes that other platforms' layers report in the running session.
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_lifecycle_tracker.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"

namespace qvx {
namespace {

// The limit is 131072 and goes to the sanitizer for each text of a crash: signal, name, reason and
// the full report alike.
constexpr int64_t kCrashTextLimit = 0x20000;
// Crash sequence numbers count down from here: the first crash takes 999999999 and the second
// 999999998.
constexpr int32_t kFirstCrashSequence = 999999999;

std::string describe(const QVXError& error) {
  return platform::format("%@ %lld", error.domain, static_cast<long long>(error.code));
}

// The sanitised text; the cut is logged with `cutLine`, other errors with `failedLine`.
std::optional<std::string> sanitized(const std::optional<std::string>& value, const char* cutLine,
                                     const char* failedLine) {
  // An absent value stays absent, so callers can still tell it from an empty text and choose their
  // own fallback.
  if (!value) return std::nullopt;
  std::optional<QVXError> error;
  auto result = qvx_sanitizeString(platform::Value(*value), kCrashTextLimit, &error);
  // Code -9 is taken as "text was cut" and logged at Info only; other codes are Severe. Either way
  // the sanitizer's result is still returned.
  if (error && error->code == -9) {
    QVXLog(Info, crash, "%@", std::string(cutLine));
  } else if (error) {
    QVXLog(Severe, crash, failedLine, describe(*error));
  }
  return result;
}

}  // namespace

std::shared_ptr<QVXSessionInfo> QVXLifecycleTracker::sessionInfoForCrashEvent(
    bool usePreviousSession) {
  const auto& cache = QVXGlobals::sharedInstance()->sessionCache();
  auto current = cache->sessionInfo();
  if (!usePreviousSession) return current;
  // The session saved from the previous run is preferred. Without it one is derived from the
  // current session by lowering the id by one, so session 7 gives 6.
  if (auto previous = cache->previousRunSessionInfo()) return previous;
  if (!current) return nullptr;
  // The id is changed on a copy, because the cached object is the live session that other code
  // goes on using.
  auto copy = current->copy();
  copy->setSessionId(copy->sessionId() - 1);
  return copy;
}

QVXLifecycleTracker::Text QVXLifecycleTracker::sanitizedStringWith(const Text& value) {
  return sanitized(value, "crash report value exceeded the maximum length and was truncated",
                   "failed to sanitize value for crash report: %@");
}

// Returns null when crash reports are not opted in or the session is missing or inactive, so
// callers must check the result.
std::shared_ptr<QVXMeasurement> QVXLifecycleTracker::createCrashMeasurement(
    const CrashEvent& crash) {
  ensureSubscribed();
  if (!QVXPrivacyManager::sharedInstance()->crashReportingOptedIn()) return nullptr;
  auto session = sessionInfoForCrashEvent(crash.usePreviousSession);
  if (!session || !session->active()) {
    QVXLog(All, crash, "Skipping crash event creation for inactive session %u",
           session ? session->sessionId() : 0u);
    return nullptr;
  }
  const Text signal = sanitizedStringWith(crash.signalName);
  // A crash without an exception name, such as a plain signal, is named after its signal.
  const Text name = crash.exceptionName ? sanitizedStringWith(crash.exceptionName) : signal;
  // The reason starts as the signal and is replaced when an exception reason exists. Signal
  // "SIGABRT" with reason "index out of range" gives "SIGABRT: index out of range"; with an empty
  // signal the reason stands alone.
  Text reason = signal;
  if (crash.exceptionReason) {
    reason = sanitizedStringWith(crash.exceptionReason);
    if (signal && !signal->empty()) {
      reason = platform::format("%@: %@", *signal, reason.value_or(""));
    }
  }
  QVXLog(All, crash, "Creating crash event for session %u , reason: %@ , signal: %d",
         session->sessionId(), reason, crash.signalNumber);
  // One step takes the number: two crashes at once never share one.
  const int32_t sequence = kFirstCrashSequence - crashesCount_.fetch_add(1);
  // A pending report's crash is dated one second before its report; a crash in the first second
  // of its session would so stand before the session it ended. It counts from the session start.
  std::optional<platform::Date> crashTime = crash.crashTimestamp;
  const std::optional<platform::Date> started = session->startedTimestamp();
  if (crashTime && started && *crashTime < *started) crashTime = started;
  QVXMeasurement::LifecycleSteps steps;
  steps.sequence0 = static_cast<uint32_t>(sequence);
  steps.time0 = crashTime;
  // Two arguments carry other data than in createIntervalEvent: the signal number takes the place
  // of the thread id, and the form name holds "0" for a previous session or "1" for the current
  // one. There is no end time, and both tags are 0.
  auto measurement = QVXMeasurement::lifecycleEventWithSessionIdentification(
      session, name, QVXEventTypeCrash, crashTime, std::nullopt, crash.signalNumber,
      std::string(crash.usePreviousSession ? "0" : "1"), 0, 0, session->startedTimestamp(), steps,
      reason, nullptr);
  measurement->setReferenceTimestamp(std::nullopt);
  measurement->setErrorTechnologyType(crash.errorTechnologyType.value_or("i"));
  // Without a formatted report the stack trace stays unset, which createCrashEvent reads as a
  // missing report.
  measurement->setErrorStacktrace(sanitized(crash.formattedReport,
                                            "crash report exceeded the maximum length and was "
                                            "truncated",
                                            "failed to sanitize report: %@"));
  return measurement;
}

void QVXLifecycleTracker::createCrashEvent(const CrashEvent& crash) {
  if (!QVXPrivacyManager::sharedInstance()->crashReportingOptedIn()) return;
  auto session = sessionInfoForCrashEvent(crash.usePreviousSession);
  auto measurement = createCrashMeasurement(crash);
  auto db = QVXGlobals::sharedInstance()->dbManager();
  // The measurement is queued before the session that carries the report text.
  if (measurement && db) db->enqueueInsertMeasurement(measurement);
  if (measurement && measurement->errorStacktrace()) {
    if (db && session) db->enqueueSession(session, *measurement->errorStacktrace());
    return;
  }
  // Reached when the measurement has no report text and also when none was built, for example for
  // an inactive session.
  if (auto monitor = QVXGlobals::sharedInstance()->selfMonitoringManager()) {
    monitor->monitoringEventWithName("SelfMonitoringMissingCrashReport", std::string());
  }
}

}  // namespace qvx
