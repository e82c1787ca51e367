#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "agent/classic/Quorvane/Vocabulary/qvx_beacon_response.h"

namespace qvx {

class QVXSessionInfo;

// Holds the configuration in force and turns it into the working parameters of classic sessions:
// sampling (traffic-control percentage and multiplicity, drawn once per session) and the limits.
//
// The configuration in force is an immutable response behind a lock: readers on any thread take
// the reference as it stands, writers swap in a new one.
class QVXSessionParamsManager {
 public:
  QVXSessionParamsManager() = default;
  virtual ~QVXSessionParamsManager() = default;

  // The configuration in force; built once from the stored configuration when none is held.
  std::shared_ptr<const QVXBeaconResponse> configurationResponse() const;
  void setConfigurationResponse(std::shared_ptr<const QVXBeaconResponse> response);
  // Swaps in a copy of the configuration in force with time stamp 0 (a new session asks afresh).
  void resetConfigurationTimestamp();

  // Called with every new session: sampling is decided afresh.
  virtual void reset();

  void applyConfig(const QVXBeaconResponse& config, const std::shared_ptr<QVXSessionInfo>& session);
  void updateMultiplier(uint16_t multiplicity, uint16_t percentage,
                        const std::shared_ptr<QVXSessionInfo>& session);
  // Samples the session once (nothing for a session that has its configuration).
  void prepareSession(const std::shared_ptr<QVXSessionInfo>& session);
  void calculateSessionActive(QVXSessionInfo& session);
  // The start-up configuration from the stored one: always capturing, no server switch,
  // time stamp 0.
  static QVXBeaconResponse fetchConfigFromCoreAgent();

  // The payload of configuration notifications to the replay add-on: the configuration and the
  // current privacy options.
  static platform::ValueDict replayPayload(const QVXBeaconResponse* configuration);

  bool hasSetMultiplier() const;
  int32_t sessionMultiplier() const;
  uint16_t sessionSendPercentage() const;

 private:
  mutable std::mutex responseMutex_;
  mutable std::shared_ptr<const QVXBeaconResponse> response_;

  mutable std::recursive_mutex lock_;
  bool hasSetMultiplier_ = false;
  int32_t sessionMultiplier_ = 1;
  uint16_t sessionSendPercentage_ = 100;
};

}  // namespace qvx
