// The screenshot metrics: the accumulator, its snapshot and the file that keeps it.
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/file_error.h"
#include "platform/foundation/system/file_manager.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_metrics_file_store.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {
namespace {

constexpr std::int64_t kMetricsMaxFigure = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMetricsMinFigure = std::numeric_limits<std::int64_t>::min();

// Tests the room left before adding, since signed overflow is undefined. With a at the maximum
// minus 1 and b = 5, a exceeds the maximum minus 5, so the maximum is returned.
std::int64_t metricsSaturatingAdd(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > kMetricsMaxFigure - b) return kMetricsMaxFigure;
  if (b < 0 && a < kMetricsMinFigure - b) return kMetricsMinFigure;
  return a + b;
}

// Milliseconds truncated toward zero; 0 for a negative or undefined span, the maximum beyond it.
std::int64_t metricsDurationMs(double seconds) {
  // For example, 1.2345 seconds is 1234.5 ms and gives 1234.
  const double ms = seconds * 1000.0;
  // Written as a negation so that NaN, which fails every comparison, also ends as 0.
  if (!(ms > 0)) return 0;
  // As a double this literal rounds to 2^63, so whatever gets past the test is below it and the
  // cast is defined.
  if (ms >= 9223372036854775807.0) return kMetricsMaxFigure;
  return static_cast<std::int64_t>(ms);
}

// The parser stores 5 as unsigned and -5 as signed, so the two kinds are read separately. A number
// written with a fraction or exponent, even 5.0, is a float and gives nothing.
std::optional<std::int64_t> snapshotIntegerMember(const nlohmann::json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMetricsMaxFigure)) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

}  // namespace

// ---- the snapshot ----

std::string SRMetricsSnapshot::encode() const {
  // The ordered variant keeps members in insertion order; plain nlohmann::json would sort them by
  // name.
  nlohmann::ordered_json json;
  json["screenshotsCount"] = screenshotsCount;
  json["totalSizeBytes"] = totalSizeBytes;
  json["lastType"] = lastType;
  json["sessionStartInterval"] = sessionStartInterval;
  json["accumulatedDurationMs"] = accumulatedDurationMs;
  // Throws when lastType is not valid UTF-8, so the caller has to catch. A non-finite start
  // interval is written as null, which decode() then refuses.
  return json.dump();
}

std::optional<SRMetricsSnapshot> SRMetricsSnapshot::decode(const std::string& text) {
  // With exceptions turned off, malformed text yields a discarded value instead of a throw.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto member = [&json](const char* key) -> const nlohmann::json* {
    const auto found = json.find(key);
    return found == json.end() ? nullptr : &*found;
  };
  const auto* count = member("screenshotsCount");
  const auto* size = member("totalSizeBytes");
  const auto* type = member("lastType");
  const auto* start = member("sessionStartInterval");
  if (!count || !size || !type || !start || !type->is_string() || !start->is_number()) {
    return std::nullopt;
  }
  SRMetricsSnapshot snapshot;
  const auto countValue = snapshotIntegerMember(*count);
  const auto sizeValue = snapshotIntegerMember(*size);
  if (!countValue || !sizeValue) return std::nullopt;
  snapshot.screenshotsCount = *countValue;
  snapshot.totalSizeBytes = *sizeValue;
  snapshot.lastType = type->get<std::string>();
  snapshot.sessionStartInterval = start->get<double>();
  if (const auto* duration = member("accumulatedDurationMs"); duration && !duration->is_null()) {
    const auto value = snapshotIntegerMember(*duration);
    if (!value) return std::nullopt;
    snapshot.accumulatedDurationMs = *value;
  }
  return snapshot;
}

// ---- the file ----

SRMetricsFileStore::SRMetricsFileStore(std::shared_ptr<platform::FileManager> files)
    : files_(files ? std::move(files) : platform::FileManager::defaultManager()),
      queue_(platform::DispatchQueue::make(kQueueLabel, platform::DispatchQoS::default_)) {
  platform::FileError error;
  const auto folder = files_->urlForDirectory(platform::SearchPathDirectory::applicationSupportDirectory,
                                              platform::SearchPathDomainMask::userDomainMask, true,
                                              &error);
  if (!folder) {
    SRLogger::log(LogCategory::tracking,
                  "SRMetricsFileStore: failed to resolve Application Support directory \u2014 "
                  "metrics will not be persisted: " +
                      error.description(),
                  LogLevel::severe);
    return;
  }
  // Set here at most once and not changed afterwards, so the methods can test it without a lock.
  fileURL_ = folder->path() + "/" + kFileName;
}

SRMetricsFileStore::~SRMetricsFileStore() = default;

std::optional<SRMetricsSnapshot> SRMetricsFileStore::load() {
  if (!fileURL_) return std::nullopt;
  std::optional<SRMetricsSnapshot> snapshot;
  // Capturing the local by reference works because sync returns only after the block has run.
  queue_->sync([this, &snapshot] {
    platform::FileError error;
    const auto bytes = files_->contentsOfStoredFileAtPath(
        *fileURL_, ReplayLimits::kScreenshotMetricsFileBytes, &error);
    // Bytes that do not decode give nothing, but the file stays in place until a later save or
    // clear.
    if (bytes) {
      snapshot = SRMetricsSnapshot::decode(std::string(bytes->begin(), bytes->end()));
    } else if (platform::isRefusedStoredItem(error)) {
      SRLogger::log(
          LogCategory::tracking,
          "SRMetricsFileStore: skipping a snapshot file it did not write: " + error.description(),
          LogLevel::warning);
      // Through no link: a linked folder on the way keeps what it holds.
      files_->removeStoredItemAtPath(*fileURL_, nullptr);
    }
  });
  return snapshot;
}

void SRMetricsFileStore::save(const SRMetricsSnapshot& snapshot) {
  // The block holds its own copies of the file manager pointer and path, so a queued write does
  // not depend on the store still existing.
  if (!fileURL_) return;
  // Encoded on the queue: the caller only copies the figures.
  queue_->async([files = files_, path = *fileURL_, snapshot] {
    try {
      const std::string text = snapshot.encode();
      // load() would refuse a file above this limit. Returning here leaves any earlier snapshot
      // file as it was.
      if (text.size() > ReplayLimits::kScreenshotMetricsFileBytes) return;
      files->writeData(path, platform::Bytes(text.begin(), text.end()), true);
    } catch (const nlohmann::json::exception&) {
      // A snapshot that does not encode is dropped; the figures stay.
    }
  });
}

void SRMetricsFileStore::clear() {
  if (!fileURL_) return;
  // Sharing the queue with save() makes the removal run after writes queued earlier, so none of
  // them can bring the file back.
  queue_->async([files = files_, path = *fileURL_] { files->removeStoredItemAtPath(path); });
}

// ---- the accumulator ----

std::string SRScreenshotMetricsAccumulator::Payload::encode() const {
  nlohmann::ordered_json json;
  json["screenshotsCount"] = screenshotsCount;
  json["screenshotsSize"] = screenshotsSize;
  json["recordingAlgorithm"] = recordingAlgorithm;
  json["sessionDuration"] = sessionDuration;
  json["platform"] = platform;
  return json.dump();
}

// Resumes the figures an earlier launch left behind. No lock is taken, since no other thread can
// use the object during construction; load() makes this wait for the store.
SRScreenshotMetricsAccumulator::SRScreenshotMetricsAccumulator(
    std::shared_ptr<SRMetricsStoreProtocol> store)
    : store_(std::move(store)) {
  if (!store_) return;
  const auto snapshot = store_->load();
  if (!snapshot || snapshot->screenshotsCount <= 0) return;
  // saveSnapshot() writes 0.0 when there is no start date. Without one takePayload() could not
  // deliver these figures, so they are removed rather than restored.
  if (!(snapshot->sessionStartInterval > 0.0)) {
    store_->clear();
    return;
  }
  screenshotCount_ = snapshot->screenshotsCount;
  totalSizeBytes_ = snapshot->totalSizeBytes;
  sessionStartDate_ = platform::Date::withTimeIntervalSinceReferenceDate(snapshot->sessionStartInterval);
  accumulatedDurationMs_ = snapshot->accumulatedDurationMs;
  // The snapshot's lastType member carries the recording algorithm, as saveSnapshot() fills it.
  recordingAlgorithm_ = snapshot->lastType;
}

// Discards figures not yet taken, so takePayload() has to come first if the previous session's are
// wanted. The recording algorithm carries over. The snapshot saved here has a count of 0, which
// the constructor ignores on a later launch.
void SRScreenshotMetricsAccumulator::startSession(platform::Date date) {
  std::lock_guard guard(lock_);
  screenshotCount_ = 0;
  totalSizeBytes_ = 0;
  accumulatedDurationMs_ = 0;
  sessionStartDate_ = date;
  saveSnapshot();
}

void SRScreenshotMetricsAccumulator::recordScreenshot(std::int64_t sizeBytes) {
  std::lock_guard guard(lock_);
  screenshotCount_ = metricsSaturatingAdd(screenshotCount_, 1);
  totalSizeBytes_ = metricsSaturatingAdd(totalSizeBytes_, sizeBytes);
  if (sessionStartDate_) {
    // Measured afresh from the session start, not summed: with a start at 100.0 s and screenshots
    // at 102.5 and 107.25 s it becomes 2500, then 7250. Time after the last screenshot is not
    // counted, and a clock set back before the start gives 0.
    accumulatedDurationMs_ = metricsDurationMs(platform::Date::now().timeIntervalSince1970() -
                                        sessionStartDate_->timeIntervalSince1970());
  }
  saveSnapshot();
}

// Hands the figures over once: success resets them, so a second call gives nothing until a new
// session starts and records a screenshot. Screenshots recorded without a start date are counted
// but not delivered.
std::optional<std::string> SRScreenshotMetricsAccumulator::takePayload(const std::string& platform) {
  std::lock_guard guard(lock_);
  if (screenshotCount_ <= 0 || !sessionStartDate_) return std::nullopt;
  const Payload payload{screenshotCount_, totalSizeBytes_, recordingAlgorithm_.value_or(""),
                        accumulatedDurationMs_, platform};
  std::string text;
  try {
    // Encoded before the reset below, so that a failure leaves the figures and the stored snapshot
    // intact.
    text = payload.encode();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // text that is not UTF-8: nothing changes
  }
  screenshotCount_ = 0;
  totalSizeBytes_ = 0;
  accumulatedDurationMs_ = 0;
  sessionStartDate_.reset();
  // Cleared while the lock is held, so a concurrent recordScreenshot() cannot slip its save in
  // between the reset and the removal. Otherwise figures already delivered could be restored at
  // the next launch.
  if (store_) store_->clear();
  return text;
}

// Expects lock_ to be held, as startSession() and recordScreenshot() do. That keeps the figures
// consistent with each other and the saves in the order of the changes.
void SRScreenshotMetricsAccumulator::saveSnapshot() {
  if (!store_) return;
  SRMetricsSnapshot snapshot{screenshotCount_, totalSizeBytes_, recordingAlgorithm_.value_or(""),
                             sessionStartDate_ ? sessionStartDate_->timeIntervalSinceReferenceDate()
                                               : 0.0,
                             accumulatedDurationMs_};
  store_->save(snapshot);
}

}  // namespace qvx::replay
