#pragma once

#include "agent/ios-core/Contracts/proxy_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/notification_listeners.h"

namespace qvx::replay {

// The fan-out of the agent's configuration notifications inside the replay framework: passes
// each configuration to every registered listener (the configuration controller among them).
// Listeners are held weakly; adding one twice keeps one entry.
class ProxyConfigurationChanges : public qvx::ProxyEvents<ConfigurationChangesListener>,
                                  public ConfigurationChangesListener {
 public:
  void configurationDidChange(const ConfigurationNotificationData& configuration) override {
    for (const auto& listener : allListeners()) listener->configurationDidChange(configuration);
  }
};

}  // namespace qvx::replay
