#include "replay/QuorvaneSessionReplay/core/Configuration/server_id_observer.h"

#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/ios-core/Assembly/assembly.h"

namespace qvx::replay {
namespace {

// TODO(replay logging front): replace by SRLogger's log (category, message, level) once it lands;
// until then the line goes to the agent's logger directly, with the front's source position.
void serverIdObserverLog(LogCategory category, const std::string& message, LogLevel level) {
  if (auto logger = qvx::Assembly::shared().getLegacyLogger()) {
    logger->logObjc(false, static_cast<std::int64_t>(level), static_cast<std::int64_t>(category),
                    "replay/QuorvaneSessionReplay/core/Utility/Logger", 96, message.c_str());
  }
}

}  // namespace

void ServerIdObserver::serverIdChanged(std::int64_t serverId) {
  try {
    connectionFactory_->updateServerId(serverId);
  } catch (const ReplayError& error) {
    serverIdObserverLog(
        LogCategory::configuration,
        "There is a problem setting the cluster base URL: " + error.description() + ".",
        LogLevel::severe);
    if (scheduler_) scheduler_->stopTimer();
  }
}

}  // namespace qvx::replay
