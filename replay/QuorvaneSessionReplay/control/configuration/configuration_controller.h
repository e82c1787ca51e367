#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "replay/QuorvaneSessionReplay/vocabulary/configuration/configuration_data_sources.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/current_configuration.h"
#include "replay/QuorvaneSessionReplay/vocabulary/listeners/notification_listeners.h"

namespace qvx::replay {

class ApiConnectionProtocol;
class MaskingConfiguration;

// The replay framework's configuration state (one shared instance, reached through the replay
// Assembly's configurationController()). It applies each configuration notification of the agent
// to the tracking configuration, keeps the long retention across launches in the standard user
// defaults ("longRetentionTimeInMin", minutes), and holds the current masking configuration.
//
// Notifications arrive on the main thread; the tracking configuration's fields are read on other
// threads (see TrackingConfiguration). The masking configuration is swapped whole under a lock.
class ConfigurationController : public TrackingConfigurationDataSource,
                                public MasklistDataSource,
                                public NonMasklistDataSource,
                                public ConfigurationChangesListener {
 public:
  static constexpr const char* kLongRetentionTimeKey = "longRetentionTimeInMin";

  // Starts from the defaults, with the long retention stored by an earlier run when that is an
  // integer.
  explicit ConfigurationController(std::shared_ptr<ApiConnectionProtocol> apiConnection);

  const CurrentConfiguration& currentConfiguration() const { return currentConfiguration_; }
  CurrentConfiguration& currentConfiguration() { return currentConfiguration_; }
  const std::shared_ptr<ApiConnectionProtocol>& apiConnection() const { return apiConnection_; }

  // Adds a delegate to the current configuration's list.
  void registerDelegate(std::shared_ptr<CurrentConfigurationDelegateProtocol> delegate);

  // The masking configuration in use; the entry class replaces it while it is open.
  std::shared_ptr<MaskingConfiguration> currentMaskingConfiguration() const;
  void setCurrentMaskingConfiguration(std::shared_ptr<MaskingConfiguration> configuration);
  // Makes `configuration` the current one, and with `lockAfterwards` locks it, when the current
  // one is open; false, changing nothing, when the current one is locked (or none is given).
  // Check, replacement and lock are one step under the masking lock, so a locked configuration is
  // never replaced, whatever runs beside.
  bool replaceOpenMaskingConfiguration(std::shared_ptr<MaskingConfiguration> configuration,
                                       bool lockAfterwards);
  // Locks the three containers of the current masking configuration, under the masking lock.
  void lockMaskingConfiguration();

  // Stores the long retention's minutes in the user defaults, then sets the long retention, the
  // beacon size (kilobytes × 1024: below 1 KB the default ReplayLimits::kMaxBeaconSizeKb, beyond
  // the range the largest value), the data protocol version, the self-monitoring value and colour
  // masking. The other fields keep their values; the delegates are not told.
  void configurationDidChange(const ConfigurationNotificationData& configuration) override;

  std::shared_ptr<TrackingConfiguration> trackingConfiguration() const override {
    return currentConfiguration_.trackingConfiguration();
  }
  std::set<std::string> getMasklist() const override;
  bool matchesMaskingCondition(const platform::Id& viewOrLayer) const override;
  std::set<std::string> getNonMasklist() const override;

  // The beacon size in bytes for a configured size in kilobytes.
  static std::int64_t maxBeaconSizeBytes(std::int64_t maxBeaconSizeKb);

 private:
  CurrentConfiguration currentConfiguration_;
  mutable std::mutex maskingLock_;
  std::shared_ptr<MaskingConfiguration> currentMaskingConfiguration_;
  const std::shared_ptr<ApiConnectionProtocol> apiConnection_;
};

}  // namespace qvx::replay
