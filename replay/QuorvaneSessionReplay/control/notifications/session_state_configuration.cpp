/*
 * Turns one notification into a fixed snapshot of opt-ins and limits, with a sampling result drawn
 * at construction.
 */
#include "replay/QuorvaneSessionReplay/control/notifications/session_state_configuration.h"

#include <algorithm>
#include <utility>

#include "platform/security/secure_random.h"

namespace qvx::replay {

DiceResult DiceSimulator::roll(std::int64_t percentage) const {
  // With 30 percent, a drawn 30 passes and a drawn 31 fails.
  const auto drawn = static_cast<std::int64_t>(platform::secureRandomBelow(100)) + 1;
  return percentage < drawn ? DiceResult::failed : DiceResult::passed;
}

SessionStateConfiguration::SessionStateConfiguration(
    const ConfigurationNotificationData& configuration,
    std::shared_ptr<const DiceSimulatorProtocol> diceSimulator)
    : diceSimulator_(std::move(diceSimulator)),
      rumCrashReportOptIn_(configuration.rumCrashReportOptIn),
      trimCrashReplayOptIn_(configuration.trimCrashReplayOptIn),
      screenRecordOptIn_(configuration.screenRecordOptIn),
      fullSessionConfigReceived_(configuration.fullSessionConfigReceived),
      isCaptureOn_(configuration.capture),
      crashEnabled_(configuration.crashesEnabled),
      trafficControlPercentage_(
          std::clamp<std::int64_t>(configuration.trafficControlPercentage, 0, 100)),
      diceResult_(DiceResult::pending) {
  // An opt-in that is absent or false, or a missing simulator, leaves the result pending. The roll
  // gets the percentage as received, not the clamped copy.
  if (screenRecordOptIn_ == true && diceSimulator_) {
    diceResult_ = diceSimulator_->roll(configuration.trafficControlPercentage);
  }
}

}  // namespace qvx::replay
