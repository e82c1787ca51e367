/*
 * Contains a refused server id here: a ReplayError from the factory ends in a log line and a
 * stopped timer, while any other exception type passes on to the caller.
 */
#include "replay/QuorvaneSessionReplay/control/configuration/server_id_observer.h"

#include <string>

#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

void ServerIdObserver::serverIdChanged(std::int64_t serverId) {
  try {
    connectionFactory_->updateServerId(serverId);
  } catch (const ReplayError& error) {
    SRLogger::log(LogCategory::configuration,
                  "There is a problem setting the cluster base URL: " + error.description() + ".",
                  LogLevel::severe);
    if (scheduler_) scheduler_->stopTimer();
  }
}

}  // namespace qvx::replay
