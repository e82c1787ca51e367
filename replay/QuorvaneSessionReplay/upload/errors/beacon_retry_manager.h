#pragma once

#include <atomic>
#include <cstdint>

#include "replay/QuorvaneSessionReplay/upload/errors/retry_manager.h"

namespace qvx::replay {

// The one retry count of the replay uploads (key "BeaconRetryManager"): retries done so far
// (changed by the error handler on the worker, read by the send operations) and the fixed maximum.
class BeaconRetryManager : public RetryManager {
 public:
  BeaconRetryManager(std::int64_t currentNumberOfRetries, std::int64_t numberOfMaxRetries)
      : currentNumberOfRetries_(currentNumberOfRetries), numberOfMaxRetries_(numberOfMaxRetries) {}

  BeaconRetryManager(const BeaconRetryManager&) = delete;
  BeaconRetryManager& operator=(const BeaconRetryManager&) = delete;

  std::int64_t currentNumberOfRetries() const override { return currentNumberOfRetries_.load(); }
  void setCurrentNumberOfRetries(std::int64_t retries) override {
    currentNumberOfRetries_.store(retries);
  }
  std::int64_t numberOfMaxRetries() const override { return numberOfMaxRetries_; }

 private:
  std::atomic<std::int64_t> currentNumberOfRetries_;
  const std::int64_t numberOfMaxRetries_;
};

}  // namespace qvx::replay
