#pragma once

#include <cstdint>
#include <memory>

#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory_protocol.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/notification_listeners.h"

namespace qvx::replay {

// Follows a server id that the agent forces: the upload URL takes the new id. When the factory
// cannot change it (not configured), the failure is logged and the periodic sync stops until the
// scheduler is started again.
class ServerIdObserver : public ServerIdChangeListener {
 public:
  ServerIdObserver(std::shared_ptr<Scheduler> scheduler,
                   std::shared_ptr<ConnectionFactoryProtocol> connectionFactory)
      : scheduler_(std::move(scheduler)), connectionFactory_(std::move(connectionFactory)) {}

  void serverIdChanged(std::int64_t serverId) override;

  const std::shared_ptr<Scheduler>& scheduler() const { return scheduler_; }
  const std::shared_ptr<ConnectionFactoryProtocol>& connectionFactory() const {
    return connectionFactory_;
  }

 private:
  std::shared_ptr<Scheduler> scheduler_;
  std::shared_ptr<ConnectionFactoryProtocol> connectionFactory_;
};

}  // namespace qvx::replay
