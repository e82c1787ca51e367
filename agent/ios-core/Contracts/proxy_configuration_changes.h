/*
 * Lets one call with a processed configuration reach the live registered listeners in list order.
 */
#pragma once

#include "agent/ios-core/Contracts/configuration_changes_listener.h"
#include "agent/ios-core/Contracts/proxy_events.h"

namespace qvx {

// The fan-out of processed version 4 configurations.
class ProxyConfigurationChanges : public ProxyEvents<ConfigurationChangesListener>,
                                  public ConfigurationChangesListener {
 public:
  void configurationDidChange(const BeaconResponseV4& configuration) override {
    // The reference is only handed on, so the forward declaration of BeaconResponseV4 is enough
    // here.
    for (const auto& listener : allListeners()) listener->configurationDidChange(configuration);
  }
};

}  // namespace qvx
