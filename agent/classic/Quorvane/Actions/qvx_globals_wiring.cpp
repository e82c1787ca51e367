#include "agent/classic/Quorvane/Actions/qvx_self_monitoring_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_params_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"

namespace qvx {

// The globals start with the session parameters, the session cache and the self-monitoring
// manager that reports through them; the manager makes measurements, so the wiring sits here,
// above the globals' own floor.
QVXGlobals::QVXGlobals()
    : sessionParamsManager_(std::make_shared<QVXSessionParamsManager>()),
      sessionCache_(std::make_shared<QVXSessionsCache>()) {
  auto selfMonitoring = std::make_shared<QVXSelfMonitoringManager>();
  selfMonitoring->setPrivacyManager(QVXPrivacyManager::sharedInstance());
  selfMonitoring->setSessionsCache(sessionCache_);
  selfMonitoringManager_ = std::move(selfMonitoring);
}

}  // namespace qvx
