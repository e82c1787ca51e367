#include "agent/classic/Quorvane/Vocabulary/qvx_configuration_listener.h"

#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Startup/qvx_replay_agent_channel.h"

namespace qvx {

namespace {

// The configuration code's listener: the process's replay channel and the public shutdown.
class QVXStartupConfigurationListener final : public QVXConfigurationListener {
 public:
  void notifyReplayAgentOfChanges(const std::shared_ptr<QVXSessionInfo>& session,
                                  const std::optional<platform::ValueDict>& payload,
                                  int32_t type) override {
    QVXReplayAgentChannel::sharedInstance()->notifyReplayAgentOfChanges(session, payload, type);
  }
  void shutdownAgent() override { Quorvane::shutdown(); }
};

}  // namespace

const std::shared_ptr<QVXConfigurationListener>& QVXConfigurationListener::shared() {
  // Never destroyed: configuration answers may still arrive while the process ends.
  static const auto& listener = *new std::shared_ptr<QVXConfigurationListener>(
      std::make_shared<QVXStartupConfigurationListener>());
  return listener;
}

}  // namespace qvx
