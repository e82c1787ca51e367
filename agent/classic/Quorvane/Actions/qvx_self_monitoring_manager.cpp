/*
 * Decides whether a report of the agent's own trouble is stored, and builds the measurement for
 * it. An exception is flattened into a payload and then takes the same path as a named event:
 * store, agent and session are checked, the texts are sanitized, the throttle for the name is
 * applied, and the measurement goes to the store. Throttle data is touched only on queue_, while
 * the store pointer has a lock of its own. A refused event shows only in the returned code.
 */
#include "agent/classic/Quorvane/Actions/qvx_self_monitoring_manager.h"

#include <cctype>

#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_version.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/kernel/loaded_images.h"
#include "platform/runtime/exception.h"

namespace qvx {

using platform::Value;

QVXSelfMonitoringManager::QVXSelfMonitoringManager()
    : queue_(platform::DispatchQueue::make("com.quorvane.selfmonitoring.queue")) {}

// The delegated constructor has already made the queue, so only the throttle window is replaced
// here.
QVXSelfMonitoringManager::QVXSelfMonitoringManager(double timeout) : QVXSelfMonitoringManager() {
  timeout_ = timeout;
}

std::shared_ptr<QVXAgentBehaviour> QVXSelfMonitoringManager::agentBehaviour() {
  return QVXAgentBehaviour::sharedInstance();
}

int32_t QVXSelfMonitoringManager::monitoringEventWithName(
    const std::string& name, const std::optional<std::string>& payload) {
  const auto database = dbManager();
  const auto behaviour = agentBehaviour();
  if (!database || !behaviour->shouldAllowSelfMonitoringActions()) return 1;
  // An empty name answers -5 only while the agent may report; otherwise the answer is already 1.
  if (name.empty()) return -5;
  const auto cache = sessionsCache();
  const auto session = cache ? cache->sessionInfo() : nullptr;
  // The count test is strict, so a session whose count equals the limit still gets one more event.
  if (!session ||
      session->numberOfSelfMonitoringEvents() > ClassicRoadLimits::maxSelfMonitoringEventsCount ||
      !session->selfMonitoringEnabled()) {
    return 1;
  }
  const auto cutName = qvx_sanitizeString(Value(name), ClassicRoadLimits::maxStringLength, nullptr);
  const auto cutPayload =
      payload ? qvx_sanitizeString(Value(*payload),
                                   ClassicRoadLimits::maxSelfMonitoringPayloadLength, nullptr)
              : std::nullopt;
  // The sanitized name is also the throttle key, so names that sanitize to the same text share one
  // window.
  auto measurement = measurementWithName(cutName.value_or(name), session, cutPayload);
  if (!measurement) return 1;
  database->enqueueInsertMeasurement(std::move(measurement));
  // Counted only after the hand-over, so throttled events use up nothing of the session's limit.
  session->incrementSelfMonitoringEventsCount();
  return behaviour->status();
}

std::shared_ptr<QVXMeasurement> QVXSelfMonitoringManager::measurementWithName(
    const std::string& name, const std::shared_ptr<QVXSessionInfo>& session,
    const std::optional<std::string>& payload) {
  std::optional<int32_t> skippedBefore;
  // The look-up and the update run as one block on queue_; sync waits for it, so skippedBefore is
  // set before it is read below.
  const bool passes = queue_->sync([&] {
    const double now = platform::Date::now().timeIntervalSinceReferenceDate();
    const auto entry = throttleInfo_.find(name);
    if (entry == throttleInfo_.end()) {
      throttleInfo_.emplace(name, EventThrottleInfo(now));
      return true;
    }
    // The window runs from the last event let through, and refusals do not extend it. With a
    // timeout of 60 and events at 0, 10, 20 and 70 seconds, those at 10 and 20 are refused and the
    // one at 70 carries "(Skipped: 2) ".
    if (now - entry->second.time < timeout_) {
      ++entry->second.skippedCount;
      QVXLog(All, measurement, "Throttled self monitoring event with name: %@", name);
      return false;
    }
    if (entry->second.skippedCount > 0) skippedBefore = entry->second.skippedCount;
    // A fresh entry starts the new window and sets the skipped count back to 0, so the count must
    // be saved first.
    entry->second = EventThrottleInfo(now);
    return true;
  });
  if (!passes) return nullptr;
  std::optional<std::string> text = payload;
  if (skippedBefore) {
    text = platform::format("(Skipped: %d) ", *skippedBefore) + payload.value_or("");
  }
  return QVXMeasurement::selfMonitoringEventWithName(name, session, text, nullptr);
}

std::string QVXSelfMonitoringManager::stackTextFrom(const std::vector<std::string>& symbols) {
  std::string joined;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (i > 0) joined += ';';
    joined += symbols[i];
  }
  std::string text;
  bool pendingBlank = false;
  for (const char ch : joined) {
    if (std::isspace(static_cast<unsigned char>(ch))) {
      // White space is only remembered here and written before the next visible character, which
      // drops it at both ends: "0  A" and " 1\tB " become "0 A; 1 B".
      pendingBlank = !text.empty();
      continue;
    }
    if (pendingBlank) text += ' ';
    pendingBlank = false;
    text += ch;
  }
  return text;
}

int32_t QVXSelfMonitoringManager::monitoringException(const platform::NSException& exception,
                                                      const std::string& name) {
  // Stays null when no loaded image has the name; with several, the last one counts.
  const void* address = nullptr;
  for (const auto& image : platform::loadedImages()) {
    if (image.name != "Quorvane") continue;
    address = reinterpret_cast<const void*>(image.headerAddress);
    QVXLog(All, action, "module=%s, address=%p", image.name.c_str(), address);
  }
  const std::string stack = stackTextFrom(exception.callStackSymbols());
  QVXLog(Severe, action, "Caught Exception %@: %@ with base address %p\n%@", exception.name(),
         exception.reason(), address, stack);
  return monitoringEventWithName(name, platform::format("Crashed:%@;%@;%p;%@", exception.reason(),
                                                        kQVXAgentVersionString, address, stack));
}

std::shared_ptr<QVXDataPersistanceProtocol> QVXSelfMonitoringManager::dbManager() const {
  // Returns a copy taken under the lock, so the caller's store stays alive even if setDbManager
  // replaces it meanwhile.
  std::lock_guard lock(propertyLock_);
  return dbManager_;
}

void QVXSelfMonitoringManager::setDbManager(std::shared_ptr<QVXDataPersistanceProtocol> manager) {
  std::lock_guard lock(propertyLock_);
  dbManager_ = std::move(manager);
}

}  // namespace qvx
