#pragma once

#include <cstddef>
#include <cstdint>

namespace qvx::replay {

// Every limit the replay framework works within, in one place: time-outs, upload and storage
// sizes, retention times, retry counts, image quality and capture timing. Each carries its unit in
// its name and, beside it, where it comes from: "fixed" for a constant of the design, otherwise the
// key that overrides it at run time (the value here is then the default used until, or without,
// that key). The largest server answer an upload reads is the agent's, shared with its other
// connections: kMaximumAnswerBytes (agent/ios-core/Communication/answer_limits.h).
struct ReplayLimits {
  // ---- Operations and uploads ----

  // Time-out of an operation that sets none of its own. Fixed.
  static constexpr double kOperationTimeoutSeconds = 5.0;
  // Time-out of a sync run for each job it is about to send (old sessions and the current one).
  // Fixed.
  static constexpr double kSyncTimeoutPerJobSeconds = 30.0;
  // Idle time-out of one upload request. Fixed.
  static constexpr double kRequestIdleTimeoutSeconds = 60.0;
  // Deadline of one whole upload request, after which its task is cancelled. Fixed.
  static constexpr double kRequestDeadlineSeconds = 60.0;
  // How far a beacon creator moves its deadline before each nested send: the request's time-out
  // and the send's own. Fixed.
  static constexpr double kBeaconCreatorTimeoutSeconds = 65.0;
  // Interval of the upload scheduler's timer. Fixed.
  static constexpr double kSchedulerIntervalSeconds = 30.0;
  // Retries of a failed upload before the error handler gives up and starts counting anew. Fixed.
  static constexpr std::int64_t kBeaconRetryCount = 3;
  // Largest upload body; also used for a configured size below 1 KB. Overridden by
  // "maxBeaconSizeKb".
  static constexpr std::int64_t kMaxBeaconSizeKb = 150;
  // Bytes of stored screenshots that start an upload. Overridden by "QVXSyncImageKBThreshold"
  // (kilobytes); this value is used only without an agent.
  static constexpr std::int64_t kScreenshotSizeThresholdBytes = 100 * 1024;

  // ---- Retention ----

  // How long recorded sessions are kept. Overridden by "imageRetentionTimeInMinutes" (kept across
  // launches in the user defaults as "longRetentionTimeInMin").
  static constexpr std::int64_t kLongRetentionMinutes = 43200;
  // The shorter retention of a session not yet partly sent, and the quiet time after which the
  // current session counts as idle. Fixed.
  static constexpr std::int64_t kShortRetentionMinutes = 10;
  // Age at which self-monitoring records are cleaned: seven days. Fixed.
  static constexpr double kSelfMonitoringRetentionSeconds = 604800;

  // ---- Storage on the device ----

  // Screenshot files allowed on the device. Fixed.
  static constexpr double kLocalStorageLimitKb = 10000.0;
  // The replay database's data on the device: as much as the screenshot folder, hours of taps
  // and screens, their upload jobs and logs. Fixed.
  static constexpr double kDatabaseLimitKb = 10000.0;
  // Part of the database's "-wal" log that does not count in its size; a longer log is emptied into
  // the store's file after a save once the store is beyond its limit. Fixed.
  static constexpr std::uint64_t kDatabaseLogKeptBytes = 512 << 10;
  // Largest screenshot-metrics file read or written. Fixed.
  static constexpr std::uint64_t kScreenshotMetricsFileBytes = 64 * 1024;
  // Size and age handed to each event-trimming operation. Fixed.
  static constexpr double kTrimMinPOISizeKb = 300.0;
  static constexpr double kTrimMinPOITimeSeconds = 10.0;

  // ---- Screenshots ----

  // Image compression quality of screenshots, 0 to 1. Fixed.
  static constexpr double kCompressionQualityFraction = 0.1;
  // Largest side of a rendered window image; a larger one is not rendered. Fixed.
  static constexpr double kMaxRenderedSidePoints = 16384;

  // ---- Capture timing ----

  // Least distance between two checkpoints of a gesture. Fixed.
  static constexpr float kGestureCheckpointDistancePoints = 10.0f;
  // Delay before the screenshot of the compact date picker's pop-over. Fixed.
  static constexpr double kCompactDatePickerDelaySeconds = 0.35;
  // Delay before the screenshot of a controller presented without animation. Fixed.
  static constexpr double kStillPresentationDelaySeconds = 0.5;
  // Delay before the screenshot of a SwiftUI list that changed, once it has drawn its new rows.
  // Fixed.
  static constexpr double kListReloadDelaySeconds = 0.35;
  // Delay before the screenshot of a web view that loaded a local page, which draws a moment
  // later. Fixed.
  static constexpr double kLocalPageDelaySeconds = 0.1;
  // Quiet layout after which a cross-platform UI change is captured, and the longest a burst of
  // layout may put that off. Fixed.
  static constexpr double kUIChangeDebounceMs = 500;
  static constexpr double kUIChangeMaxDebounceMs = 2000;
  // Tick of the layer-settle wait before a cross-platform capture. Fixed.
  static constexpr double kLayerSettleTickMs = 16;
  // View controllers looked at for a running transition; a larger tree counts as one that runs.
  // Fixed.
  static constexpr int kTransitionSearchControllerCount = 32;

  // ---- Logging ----

  // A log message of more characters than this is sent in pieces. Fixed.
  static constexpr std::size_t kLogRecordLimitCharacters = 4000;
  // Characters of each piece of a long log message. Fixed.
  static constexpr std::size_t kLogPieceCharacters = 4001;
};

}  // namespace qvx::replay
