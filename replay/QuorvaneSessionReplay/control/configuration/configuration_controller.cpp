/*
 * Holds the tracking and masking settings of the replay and applies the agent's configuration
 * notifications to them. The constructor starts from defaults plus the retention stored by an
 * earlier notification, so that value counts before the first notification of a new launch. The
 * masking configuration is guarded by its own lock and is never null, which lets the query methods
 * use it unchecked.
 */
#include "replay/QuorvaneSessionReplay/control/configuration/configuration_controller.h"

#include <cmath>
#include <limits>
#include <utility>

#include "platform/foundation/system/user_defaults.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/screenshots/masking_configuration.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_connection.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace qvx::replay {
namespace {

// A stored value that is an integer: an Int, a UInt up to INT64_MAX, a Boolean (0 or 1) or a
// whole Real within the signed 64-bit range. Text never counts.
std::optional<std::int64_t> storedRetentionMinutes(const platform::Value& value) {
  if (auto flag = value.asBool()) return *flag ? 1 : 0;
  if (value.isInteger()) return value.asInt64();
  if (auto real = value.asDouble(); real && value.isReal()) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // The upper bound is exclusive because 2^63 itself does not fit, and casting an out-of-range
    // double is undefined. 90.0 gives 90, 1.5 fails the whole-number test, NaN fails the equality
    // and infinity fails the range.
    if (std::trunc(*real) == *real && *real >= -kTwoTo63 && *real < kTwoTo63) {
      return static_cast<std::int64_t>(*real);
    }
  }
  return std::nullopt;
}

}  // namespace

ConfigurationController::ConfigurationController(
    std::shared_ptr<ApiConnectionProtocol> apiConnection)
    : currentConfiguration_(std::make_shared<TrackingConfiguration>()),
      currentMaskingConfiguration_(std::make_shared<MaskingConfiguration>(MaskingLevelType::maskAll)),
      apiConnection_(std::move(apiConnection)) {
  // A new tracking configuration holds every default; only the stored retention replaces one.
  const platform::Value stored =
      platform::UserDefaults::standard().objectForKey(kLongRetentionTimeKey);
  if (auto minutes = storedRetentionMinutes(stored))
    currentConfiguration_.trackingConfiguration()->setLongRetentionTime(Time::Minutes(*minutes));
}

void ConfigurationController::registerDelegate(
    std::shared_ptr<CurrentConfigurationDelegateProtocol> delegate) {
  currentConfiguration_.addDelegate(std::move(delegate));
}

// Returns a shared pointer copied under the lock, so a caller can go on using its configuration
// after another has replaced it.
std::shared_ptr<MaskingConfiguration> ConfigurationController::currentMaskingConfiguration() const {
  std::lock_guard guard(maskingLock_);
  return currentMaskingConfiguration_;
}

void ConfigurationController::setCurrentMaskingConfiguration(
    std::shared_ptr<MaskingConfiguration> configuration) {
  // Ignoring null keeps the member non-null for the methods that dereference it without a check.
  if (!configuration) return;
  std::lock_guard guard(maskingLock_);
  currentMaskingConfiguration_ = std::move(configuration);
}

bool ConfigurationController::replaceOpenMaskingConfiguration(
    std::shared_ptr<MaskingConfiguration> configuration, bool lockAfterwards) {
  if (!configuration) return false;
  std::lock_guard guard(maskingLock_);
  // The member is read directly: calling currentMaskingConfiguration() here would take the same
  // non-recursive mutex twice.
  if (!currentMaskingConfiguration_->isOpen()) return false;
  currentMaskingConfiguration_ = std::move(configuration);
  // Locks the new configuration, not the one replaced, so the next call finds it closed and
  // returns false.
  if (lockAfterwards) currentMaskingConfiguration_->lock();
  return true;
}

void ConfigurationController::lockMaskingConfiguration() {
  std::lock_guard guard(maskingLock_);
  currentMaskingConfiguration_->lock();
}

std::int64_t ConfigurationController::maxBeaconSizeBytes(std::int64_t maxBeaconSizeKb) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (maxBeaconSizeKb < 1) maxBeaconSizeKb = ReplayLimits::kMaxBeaconSizeKb;
  // Tested before multiplying, since signed overflow is undefined. The largest size still
  // multiplied is 9007199254740991 KB, giving 9223372036854774784 bytes; 2 KB gives 2048.
  if (maxBeaconSizeKb > kMax / 1024) return kMax;
  return maxBeaconSizeKb * 1024;
}

void ConfigurationController::configurationDidChange(
    const ConfigurationNotificationData& configuration) {
  // Written under the key the constructor reads, in whole minutes, the unit it expects back.
  platform::UserDefaults::standard().setInteger(configuration.longRetentionTime.minutes(),
                                                kLongRetentionTimeKey);
  const auto& tracking = currentConfiguration_.trackingConfiguration();
  tracking->setLongRetentionTime(configuration.longRetentionTime);
  tracking->setMaxBeaconSizeBytes(maxBeaconSizeBytes(configuration.maxBeaconSizeKb));
  tracking->setClusterSupportedDataProtocolVersion(configuration.protocolVersion);
  tracking->setSelfMonitoring(configuration.selfMonitoring);
  tracking->setColorMaskingEnabled(configuration.colorMaskingEnabled);
}

// This and the two queries below hold the masking lock just long enough to copy the pointer; the
// lookup itself runs outside it.
std::set<std::string> ConfigurationController::getMasklist() const {
  return currentMaskingConfiguration()->getMasklist();
}

bool ConfigurationController::matchesMaskingCondition(const platform::Id& viewOrLayer) const {
  return currentMaskingConfiguration()->matchesMaskingCondition(viewOrLayer);
}

std::set<std::string> ConfigurationController::getNonMasklist() const {
  return currentMaskingConfiguration()->getNonMasklist();
}

}  // namespace qvx::replay
