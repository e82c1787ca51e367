/*
 * Forwards self-monitoring events to one replaceable sink, whether they come as an enum case or
 * already as a reporting name. Each call takes its own shared pointer to the sink under the lock
 * and runs it after the lock is released, so a sink replaced meanwhile stays alive until that call
 * returns.
 */
#include "agent/ios-core/SelfMonitoring/legacy_self_monitoring_manager.h"

#include <utility>

namespace qvx {

// An empty function is installed too and switches forwarding off, unlike in the Objc variant,
// which ignores it.
void LegacySelfMonitoringManager::setLegacySelfMonitoringProvider(Provider provider) {
  if (auto log = logger()) {
    log->info(LogCategory::general, __FILE__, __LINE__, "setting legacy self monitoring manager");
  }
  auto installed = std::make_shared<const Provider>(std::move(provider));
  std::lock_guard guard(providerLock_);
  selfMonitoringProvider_ = std::move(installed);
}

void LegacySelfMonitoringManager::setLegacySelfMonitoringProviderObjc(Provider provider) {
  if (!provider) {
    if (auto log = logger()) {
      log->warning(LogCategory::general, __FILE__, __LINE__, "provider is nil");
    }
    return;
  }
  setLegacySelfMonitoringProvider(std::move(provider));
}

bool LegacySelfMonitoringManager::log(EventName name, std::string_view message) {
  const auto sink = provider();
  // Covers both no sink yet and an installed empty function, whose call would throw
  // std::bad_function_call.
  if (!sink || !*sink) return false;
  return (*sink)(reportingName(name), message);
}

// The sink's answer is discarded, so this caller cannot tell whether the event was recorded.
void LegacySelfMonitoringManager::logSelfMonitoringEvent(std::string_view reportingName,
                                                         std::string_view message) {
  const auto sink = provider();
  if (!sink || !*sink) return;
  (*sink)(reportingName, message);
}

std::shared_ptr<LoggerProtocol> LegacySelfMonitoringManager::logger() const {
  return logger_ ? logger_() : nullptr;
}

std::shared_ptr<const LegacySelfMonitoringManager::Provider> LegacySelfMonitoringManager::provider()
    const {
  std::lock_guard guard(providerLock_);
  return selfMonitoringProvider_;
}

}  // namespace qvx
