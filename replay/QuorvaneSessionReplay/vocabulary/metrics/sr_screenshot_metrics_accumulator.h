#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_metrics_file_store.h"

namespace qvx::replay {

// The screenshot figures of the current replay session (key "SRScreenshotMetricsAccumulator"):
// count, byte sum, session start and the time from the start to the last screenshot, plus the
// recording algorithm the agent's configuration named. Every change is mirrored into the store
// (queued while the lock is held, so the file follows the changes in order and the callers never
// wait for it), and a session that never ended is restored from it at creation. Counts, sums and
// durations saturate at the 64-bit maximum; a negative or undefined duration is 0.
class SRScreenshotMetricsAccumulator {
 public:
  // The figures handed out at the end of a session.
  struct Payload {
    std::int64_t screenshotsCount = 0;
    std::int64_t screenshotsSize = 0;
    std::string recordingAlgorithm;
    std::int64_t sessionDuration = 0;
    std::string platform;

    // {"screenshotsCount", "screenshotsSize", "recordingAlgorithm", "sessionDuration",
    // "platform"}, compact, members in this order.
    std::string encode() const;
  };

  // Without a store: nothing is kept across launches.
  SRScreenshotMetricsAccumulator() = default;
  // Restores a session that never ended from the store's snapshot.
  explicit SRScreenshotMetricsAccumulator(std::shared_ptr<SRMetricsStoreProtocol> store);
  SRScreenshotMetricsAccumulator(const SRScreenshotMetricsAccumulator&) = delete;
  SRScreenshotMetricsAccumulator& operator=(const SRScreenshotMetricsAccumulator&) = delete;
  virtual ~SRScreenshotMetricsAccumulator() = default;

  std::mutex& lock() const { return lock_; }

  // Begins the figures of a session that started at `date`.
  void startSession(platform::Date date);
  // Counts one stored screenshot of `sizeBytes` bytes.
  virtual void recordScreenshot(std::int64_t sizeBytes);
  // The payload text of the current session, which then starts afresh and its file goes; nothing
  // (and no change) without a screenshot or without a session start.
  std::optional<std::string> takePayload(const std::string& platform);

  const std::shared_ptr<SRMetricsStoreProtocol>& store() const { return store_; }

  // The recording algorithm in force; hold lock(). Nothing is saved when it changes: the next
  // snapshot carries it.
  const std::optional<std::string>& recordingAlgorithm() const { return recordingAlgorithm_; }
  void setRecordingAlgorithm(std::optional<std::string> algorithm) {
    recordingAlgorithm_ = std::move(algorithm);
  }

  // The figures, for tests and the payload; hold lock().
  std::int64_t screenshotCount() const { return screenshotCount_; }
  std::int64_t totalSizeBytes() const { return totalSizeBytes_; }
  const std::optional<platform::Date>& sessionStartDate() const { return sessionStartDate_; }
  std::int64_t accumulatedDurationMs() const { return accumulatedDurationMs_; }

 private:
  void saveSnapshot();

  std::shared_ptr<SRMetricsStoreProtocol> store_;
  mutable std::mutex lock_;
  std::optional<std::string> recordingAlgorithm_;
  std::int64_t screenshotCount_ = 0;
  std::int64_t totalSizeBytes_ = 0;
  std::optional<platform::Date> sessionStartDate_;
  std::int64_t accumulatedDurationMs_ = 0;
};

}  // namespace qvx::replay
