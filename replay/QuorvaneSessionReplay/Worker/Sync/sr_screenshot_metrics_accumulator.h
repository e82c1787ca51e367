#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace qvx::replay {

class SRMetricsFileStore;

// The shared accumulator of screenshot metrics (key "SRScreenshotMetricsAccumulator"), kept across
// launches in its file store. Its recording algorithm is read and written only while holding
// lock().
class SRScreenshotMetricsAccumulator {
 public:
  SRScreenshotMetricsAccumulator() = default;
  explicit SRScreenshotMetricsAccumulator(std::shared_ptr<SRMetricsFileStore> store)
      : store_(std::move(store)) {}
  SRScreenshotMetricsAccumulator(const SRScreenshotMetricsAccumulator&) = delete;
  SRScreenshotMetricsAccumulator& operator=(const SRScreenshotMetricsAccumulator&) = delete;
  virtual ~SRScreenshotMetricsAccumulator() = default;

  std::mutex& lock() const { return lock_; }

  // Counts one stored screenshot of `sizeBytes` bytes for the current session, under lock().
  // The per-session counters and their snapshots come with the screenshot metrics; until then the
  // count is not kept.
  virtual void recordScreenshot(std::int64_t sizeBytes) {
    std::lock_guard guard(lock_);
    (void)sizeBytes;
  }

  const std::shared_ptr<SRMetricsFileStore>& store() const { return store_; }

  // The cross-platform preview recording algorithm in force; hold lock().
  const std::optional<std::string>& recordingAlgorithm() const { return recordingAlgorithm_; }
  void setRecordingAlgorithm(std::optional<std::string> algorithm) {
    recordingAlgorithm_ = std::move(algorithm);
  }

 private:
  std::shared_ptr<SRMetricsFileStore> store_;
  mutable std::mutex lock_;
  std::optional<std::string> recordingAlgorithm_;
};

}  // namespace qvx::replay
