#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace platform {
class DispatchQueue;
class FileManager;
}  // namespace platform

namespace qvx::replay {

// The screenshot figures of a session as they are kept across launches.
struct SRMetricsSnapshot {
  std::int64_t screenshotsCount = 0;
  std::int64_t totalSizeBytes = 0;
  std::string lastType;
  // Seconds since 1 January 2001; 0.0 when no session had started.
  double sessionStartInterval = 0.0;
  std::int64_t accumulatedDurationMs = 0;

  // {"screenshotsCount", "totalSizeBytes", "lastType", "sessionStartInterval",
  // "accumulatedDurationMs"}, compact, members in this order.
  std::string encode() const;
  // The first four members are required with their types; "accumulatedDurationMs" may be missing
  // or null (0); other members are ignored. Nothing for anything else.
  static std::optional<SRMetricsSnapshot> decode(const std::string& text);

  friend bool operator==(const SRMetricsSnapshot&, const SRMetricsSnapshot&) = default;
};

// Where the snapshot is kept.
class SRMetricsStoreProtocol {
 public:
  virtual ~SRMetricsStoreProtocol() = default;
  // The stored snapshot, after every write queued before; nothing when there is none or it does
  // not read.
  virtual std::optional<SRMetricsSnapshot> load() = 0;
  // Queues the writing of the snapshot and returns at once.
  virtual void save(const SRMetricsSnapshot& snapshot) = 0;
  // Queues the removal of the snapshot and returns at once.
  virtual void clear() = 0;
};

// The snapshot file "QVXSRScreenshotMetrics.json" directly in the app's Application Support
// folder, written atomically and removed on the serial queue "com.quorvane.srMetricsStore", in
// the order of the calls; failures are silent. When the folder cannot be resolved, one SEVERE line
// (Tracking) says so and the store keeps nothing: load() gives nothing, save() and clear() do
// nothing (never a file in the working folder). The file is read only as it is written: a regular
// file, reached through no link, of at most ReplayLimits::kScreenshotMetricsFileBytes (a larger
// snapshot is not written); anything else is skipped with one WARNING line (Tracking) and removed.
// Removals follow no link either: a link goes itself, and a linked folder on the way keeps what it
// holds.
class SRMetricsFileStore : public SRMetricsStoreProtocol {
 public:
  static constexpr char kFileName[] = "QVXSRScreenshotMetrics.json";
  static constexpr char kQueueLabel[] = "com.quorvane.srMetricsStore";

  // `files`: the file manager to use (the default one when none).
  explicit SRMetricsFileStore(std::shared_ptr<platform::FileManager> files = nullptr);
  ~SRMetricsFileStore() override;

  SRMetricsFileStore(const SRMetricsFileStore&) = delete;
  SRMetricsFileStore& operator=(const SRMetricsFileStore&) = delete;

  // The file's path; none when Application Support could not be resolved.
  const std::optional<std::string>& fileURL() const { return fileURL_; }

  std::optional<SRMetricsSnapshot> load() override;
  void save(const SRMetricsSnapshot& snapshot) override;
  void clear() override;

 private:
  const std::shared_ptr<platform::FileManager> files_;
  const std::shared_ptr<platform::DispatchQueue> queue_;
  std::optional<std::string> fileURL_;
};

}  // namespace qvx::replay
