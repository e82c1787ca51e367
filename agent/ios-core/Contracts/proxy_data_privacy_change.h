#pragma once

#include "agent/ios-core/Contracts/data_privacy_change_listener.h"
#include "agent/ios-core/Contracts/proxy_events.h"

namespace qvx {

// The fan-out of data-privacy changes: the privacy manager notifies through it, and the services
// that care register with it.
class ProxyDataPrivacyChange : public ProxyEvents<DataPrivacyChangeListener>,
                               public DataPrivacyChangeListener {
 public:
  void dataPrivacyDidChange(int dataCollectionLevel, bool crashReportingEnabled) override {
    for (const auto& listener : allListeners()) {
      listener->dataPrivacyDidChange(dataCollectionLevel, crashReportingEnabled);
    }
  }
};

}  // namespace qvx
