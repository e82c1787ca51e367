#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "replay/QuorvaneSessionReplay/vocabulary/listeners/ma_notification_data.h"

namespace qvx::replay {

// The outcome of the sampling draw against the traffic-control percentage.
enum class DiceResult : std::uint8_t { pending = 0, passed = 1, failed = 2 };

class DiceSimulatorProtocol {
 public:
  virtual ~DiceSimulatorProtocol() = default;
  virtual DiceResult roll(std::int64_t percentage) const = 0;
};

// Draws r uniformly from 1...100 with the platform's secure random source and passes when
// r <= percentage: 100 or more always passes, 0 or less always fails. Every roll draws.
class DiceSimulator final : public DiceSimulatorProtocol {
 public:
  DiceResult roll(std::int64_t percentage) const override;
};

// What the sampling decides from, made from one configuration notification. The constructor draws
// once, and only when the user opted in to screen recording; every use of one notification must
// share the same object so that the state and the reply to the agent agree on that draw.
class SessionStateConfiguration {
 public:
  SessionStateConfiguration(const ConfigurationNotificationData& configuration,
                            std::shared_ptr<const DiceSimulatorProtocol> diceSimulator);

  const std::shared_ptr<const DiceSimulatorProtocol>& diceSimulator() const {
    return diceSimulator_;
  }
  bool rumCrashReportOptIn() const { return rumCrashReportOptIn_; }
  bool trimCrashReplayOptIn() const { return trimCrashReplayOptIn_; }
  std::optional<bool> screenRecordOptIn() const { return screenRecordOptIn_; }
  bool fullSessionConfigReceived() const { return fullSessionConfigReceived_; }
  // The replay switch of the configuration ("capture" of its replay part).
  bool isCaptureOn() const { return isCaptureOn_; }
  bool crashEnabled() const { return crashEnabled_; }
  // Clamped to 0...100.
  std::int64_t trafficControlPercentage() const { return trafficControlPercentage_; }
  DiceResult diceResult() const { return diceResult_; }

 private:
  std::shared_ptr<const DiceSimulatorProtocol> diceSimulator_;
  bool rumCrashReportOptIn_;
  bool trimCrashReplayOptIn_;
  std::optional<bool> screenRecordOptIn_;
  bool fullSessionConfigReceived_;
  bool isCaptureOn_;
  bool crashEnabled_;
  std::int64_t trafficControlPercentage_;
  DiceResult diceResult_;
};

}  // namespace qvx::replay
