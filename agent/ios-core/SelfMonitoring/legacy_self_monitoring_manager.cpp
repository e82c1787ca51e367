#include "agent/ios-core/SelfMonitoring/legacy_self_monitoring_manager.h"

#include <utility>

#include "agent/ios-core/Assembly/assembly.h"

namespace qvx {

void LegacySelfMonitoringManager::setLegacySelfMonitoringProvider(Provider provider) {
  Assembly::shared().getLogger()->info(LogCategory::general, __FILE__, __LINE__,
                                       "setting legacy self monitoring manager");
  auto installed = std::make_shared<const Provider>(std::move(provider));
  std::lock_guard guard(providerLock_);
  selfMonitoringProvider_ = std::move(installed);
}

void LegacySelfMonitoringManager::setLegacySelfMonitoringProviderObjc(Provider provider) {
  if (!provider) {
    Assembly::shared().getLogger()->warning(LogCategory::general, __FILE__, __LINE__,
                                            "provider is nil");
    return;
  }
  setLegacySelfMonitoringProvider(std::move(provider));
}

bool LegacySelfMonitoringManager::log(EventName name, std::string_view message) {
  const auto sink = provider();
  if (!sink || !*sink) return false;
  return (*sink)(reportingName(name), message);
}

void LegacySelfMonitoringManager::logSelfMonitoringEvent(std::string_view reportingName,
                                                         std::string_view message) {
  const auto sink = provider();
  if (!sink || !*sink) return;
  (*sink)(reportingName, message);
}

std::shared_ptr<const LegacySelfMonitoringManager::Provider> LegacySelfMonitoringManager::provider()
    const {
  std::lock_guard guard(providerLock_);
  return selfMonitoringProvider_;
}

}  // namespace qvx
