#pragma once

#include <memory>

#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Contracts/proxy_events.h"

namespace qvx {

// Told of every change of the current session identity.
class SessionConfigurationChangesListener {
 public:
  virtual ~SessionConfigurationChangesListener() = default;
  virtual void configurationDidChange(SessionConfigProtocol& sessionConfig) = 0;
};

// The fan-out of session identity changes.
class ProxySessionConfig : public ProxyEvents<SessionConfigurationChangesListener>,
                           public SessionConfigurationChangesListener {
 public:
  void configurationDidChange(SessionConfigProtocol& sessionConfig) override {
    for (const auto& listener : allListeners()) listener->configurationDidChange(sessionConfig);
  }
};

}  // namespace qvx
