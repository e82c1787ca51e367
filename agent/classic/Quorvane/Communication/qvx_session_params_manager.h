#pragma once

#include <memory>
#include <mutex>

#include "agent/classic/Quorvane/Communication/qvx_beacon_response.h"

namespace qvx {

// Holds the current merged configuration response of the classic transport. Thread-safe.
//
// Only what the shared state and the session records read is here: the response (none before any
// is known) and the reset at every new session. Applying a response to a session belongs to the
// transport and lands with it.
class QVXSessionParamsManager {
 public:
  virtual ~QVXSessionParamsManager() = default;

  std::shared_ptr<const QVXBeaconResponse> configurationResponse() const;
  void setConfigurationResponse(std::shared_ptr<const QVXBeaconResponse> response);
  // Called with every new session.
  virtual void reset() {}

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const QVXBeaconResponse> response_;
};

}  // namespace qvx
