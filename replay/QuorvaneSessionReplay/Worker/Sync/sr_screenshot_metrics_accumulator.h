#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qvx::replay {

// The shared accumulator of screenshot metrics. Its recording algorithm is read and written only
// while holding lock().
class SRScreenshotMetricsAccumulator {
 public:
  SRScreenshotMetricsAccumulator() = default;
  SRScreenshotMetricsAccumulator(const SRScreenshotMetricsAccumulator&) = delete;
  SRScreenshotMetricsAccumulator& operator=(const SRScreenshotMetricsAccumulator&) = delete;
  virtual ~SRScreenshotMetricsAccumulator() = default;

  std::mutex& lock() const { return lock_; }

  // The cross-platform preview recording algorithm in force; hold lock().
  const std::optional<std::string>& recordingAlgorithm() const { return recordingAlgorithm_; }
  void setRecordingAlgorithm(std::optional<std::string> algorithm) {
    recordingAlgorithm_ = std::move(algorithm);
  }

 private:
  mutable std::mutex lock_;
  std::optional<std::string> recordingAlgorithm_;
};

}  // namespace qvx::replay
