/*
 * Carries one event from capture to storage as a chain of callbacks on a single operation.
 * execute() checks the database's room, record() fills in the metadata and chooses the screenshot
 * path, store() hands the JPEG to a child operation that answers through stored() or
 * storeFailed(), and save() writes the event through one of two factories. done() and fail() are
 * the two places that call finish(), so a new branch has to end in one of them or the operation
 * stays unfinished.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/track_event_operation.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include "replay/QuorvaneSessionReplay/storage/checkpoint_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/events_repository.h"
#include "replay/QuorvaneSessionReplay/storage/files/common_crypto_wrapper.h"
#include "replay/QuorvaneSessionReplay/storage/files/local_storage_manager.h"
#include "replay/QuorvaneSessionReplay/storage/local_storage_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/operations/store_screenshot_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/capture_log.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {

// Null stands for the default switch. Atomic, so that it can be set on one thread while an
// operation reads it on another.
std::atomic<bool (*)()> trackingCaptureLogSwitch{nullptr};

// Loads the pointer once into a local: with two loads, the switch could turn null between the test
// and the call.
bool trackingCaptureLogEnabled() {
  const auto override = trackingCaptureLogSwitch.load();
  return override != nullptr ? override() : isCaptureLogEnabled();
}

// 2^63 is exact as a double, while the largest signed 64-bit value, 2^63 - 1, is not and would
// round up to it. The range checks therefore compare against this number.
constexpr double kTwoToThe63 = 9223372036854775808.0;

}  // namespace

// The checks come before the cast because converting a NaN or an out-of-range double to an integer
// is undefined in C++. 12.9 gives 12 and -12.9 gives -12.
std::int64_t framePosition(double value) {
  if (std::isnan(value)) return 0;
  if (value >= kTwoToThe63) return std::numeric_limits<std::int64_t>::max();
  // Strictly less, unlike the upper check: -2^63 is itself a valid 64-bit value and may go through
  // the cast.
  if (value < -kTwoToThe63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(value));
}

// 0.0625 s becomes 62.5 ms, is rounded to 63 and gives " at=63". The range test is written as a
// negation so that a NaN, which fails both comparisons, also ends in the empty string.
std::string captureTimePiece(double secondsSince1970) {
  const double milliseconds = std::round(secondsSince1970 * 1000.0);
  // Strictly inside (-2^63, 2^63 - 1): the upper bound is 2^63 as a Double.
  if (!(milliseconds > -kTwoToThe63 && milliseconds < kTwoToThe63)) return "";
  return " at=" + std::to_string(static_cast<std::int64_t>(milliseconds));
}

template <class EventT>
TrackEventOperation<EventT>::TrackEventOperation(
    std::shared_ptr<EventOperationFactory> eventFactory,
    std::shared_ptr<CheckpointOperationFactory> checkpointFactory,
    std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory,
    std::shared_ptr<SRScreenshotMetricsAccumulator> metricsAccumulator,
    std::shared_ptr<EventT> event, std::shared_ptr<Session> session,
    std::optional<platform::Bytes> imageData, UIViewMetadata uiViewMetadata)
    : eventFactory_(std::move(eventFactory)),
      checkpointFactory_(std::move(checkpointFactory)),
      localStorageOperationFactory_(std::move(localStorageOperationFactory)),
      metricsAccumulator_(std::move(metricsAccumulator)),
      event_(std::move(event)),
      session_(std::move(session)),
      imageData_(std::move(imageData)),
      uiViewMetadata_(std::move(uiViewMetadata)) {}

template <class EventT>
TrackEventOperation<EventT>::~TrackEventOperation() = default;

template <class EventT>
void TrackEventOperation<EventT>::setCaptureLogSwitchForTesting(CaptureLogSwitch captureLogSwitch) {
  trackingCaptureLogSwitch.store(captureLogSwitch);
}

template <class EventT>
void TrackEventOperation<EventT>::execute() {
  // The conditional yields a temporary; binding it to the const reference keeps it alive to the
  // end of the function.
  const auto& events = eventFactory_ ? eventFactory_->eventsRepository() : nullptr;
  // Without a repository, its client or a factory to free space with, the check is skipped and the
  // event goes straight to record().
  if (events && events->dbClient() && localStorageOperationFactory_ &&
      !LocalStorageManager::databaseHasRoom(*events->dbClient())) {
    // makeRoomInDatabase() calls record() itself once there is room, so falling through here would
    // record the event twice.
    makeRoomInDatabase();
    return;
  }
  record();
}

template <class EventT>
void TrackEventOperation<EventT>::makeRoomInDatabase() {
  // The folder's way of making room; no image to fit, only the database's room is in question.
  const auto drop = [this](std::vector<ReplayError> more) {
    // The limit error goes to the front, so whatever the freeing run adds follows it in the log.
    // The same lambda also serves as that run's error handler.
    more.insert(more.begin(),
                LocalStorageManagerError::error(LocalStorageManagerError::databaseLimitReached));
    fail(more);
  };
  // These closures hold a bare this. That relies on the child running inline: they are called
  // before start() returns, while this operation is still executing.
  localStorageOperationFactory_
      ->makeOperation(LocalStorageOperationType::freeUpSpace(
          {},
          [this, drop](bool fits, bool currentSessionStopped) {
            if (fits) {
              record();
            } else if (currentSessionStopped) {
              drop({LocalStorageManagerError::error(
                  LocalStorageManagerError::currentSessionHasBeenStopped)});
            } else {
              drop({});
            }
          },
          drop))
      ->start();
}

template <class EventT>
void TrackEventOperation<EventT>::record() {
  UIEventMetadata metadata;
  metadata.positionX = framePosition(uiViewMetadata_.x());
  metadata.positionY = framePosition(uiViewMetadata_.y());
  metadata.width = framePosition(uiViewMetadata_.width());
  metadata.height = framePosition(uiViewMetadata_.height());
  if (!imageData_) {
    event_->setUIMetadata(metadata);
    save();
    return;
  }
  // The identifier comes from the bytes alone, so two identical images share one identifier and
  // one stored file.
  const std::string screenshotId = CommonCryptoWrapper::md5(*imageData_);
  metadata.screenshotId = screenshotId;
  // The factor is 1/1024: 51200 bytes give 50 KiB.
  metadata.screenshotSize = static_cast<double>(imageData_->size()) * 0.0009765625;
  // Must precede store(): storeFailed() reads this metadata back from the event to take the
  // screenshot fields out again.
  event_->setUIMetadata(metadata);
  if (trackingCaptureLogEnabled()) {
    SRLogger::log(LogCategory::screenshot,
                  "CAPLOG emit md5=" + screenshotId + " type=" + std::string(rawValue(event_->type())) +
                      " bytes=" + std::to_string(imageData_->size()) +
                      captureTimePiece(event_->startTime().timeIntervalSince1970()),
                  LogLevel::all);
  }
  // A match goes straight to save(), bypassing stored() and with it the metrics. The capture line
  // above is written either way.
  for (const auto& image : session_->images()) {
    if (image && image->screenshotId() == screenshotId) {
      save();
      return;
    }
  }
  store(screenshotId);
}

// Needs imageData_ and the local storage factory, since both are dereferenced here; record() calls
// it only with an image present.
template <class EventT>
void TrackEventOperation<EventT>::store(const std::string& screenshotId) {
  // The children complete, with their closures, before their start() returns.
  std::make_shared<StoreScreenshotOperation>(
      localStorageOperationFactory_, localStorageOperationFactory_->logManager(), *imageData_,
      screenshotId, keepingAlive([this](const std::string& identifier) { stored(identifier); }),
      keepingAlive([this](const std::vector<ReplayError>& errors) { storeFailed(errors); }))
      ->start();
}

template <class EventT>
void TrackEventOperation<EventT>::stored(const std::string& screenshotId) {
  SRLogger::log(LogCategory::screenshot,
                "Screenshot stored for: " + std::string(rawValue(event_->type())), LogLevel::all);
  // The session is asked first, so the identifier is marked there even when no accumulator is set.
  if (session_->markScreenshotIdCounted(screenshotId) && metricsAccumulator_) {
    // The metric takes bytes, whereas the event's metadata holds KiB.
    metricsAccumulator_->recordScreenshot(static_cast<std::int64_t>(imageData_->size()));
  }
  save();
}

template <class EventT>
void TrackEventOperation<EventT>::storeFailed(const std::vector<ReplayError>& errors) {
  // The fields are cleared before save(), so the stored event does not point to a screenshot that
  // was not stored.
  if (auto metadata = event_->uiMetadata()) {
    metadata->screenshotId.reset();
    metadata->screenshotSize.reset();
    event_->setUIMetadata(metadata);
  }
  SRLogger::log(LogCategory::replayPersistence, "Errors saving screenshot: " + errorListDescription(errors),
                LogLevel::severe);
  // The whole list is searched because the stopped-session error comes after folderLimitReached,
  // not first.
  for (const auto& error : errors) {
    if (error.is(LocalStorageManagerError::kName,
                 LocalStorageManagerError::currentSessionHasBeenStopped)) {
      fail(errors);
      return;
    }
  }
  save();
}

template <class EventT>
void TrackEventOperation<EventT>::save() {
  // Event and session are linked both ways before the saving operation is built. A failed save
  // does not undo the link, as fail() only logs and finishes.
  session_->addEvent(event_);
  event_->setSession(session_);
  std::shared_ptr<AsyncOperation> saving;
  auto onDone = keepingAlive([this] { done(); });
  auto onError = keepingAlive([this](const ReplayError& error) { fail({error}); });
  if (auto gesture = std::dynamic_pointer_cast<GestureEvent>(event_)) {
    saving = checkpointFactory_->makeOperation(
        CheckpointOperationType::save(gesture->checkpoints(), onDone, onError));
  } else {
    saving = eventFactory_->makeOperation(EventOperationType::save(event_, onDone, onError));
  }
  saving->start();
}

template <class EventT>
void TrackEventOperation<EventT>::done() {
  SRLogger::log(LogCategory::operations, std::string(rawValue(event_->type())) + " tracked",
                LogLevel::all);
  finish();
}

// Writes one log line per error; an empty list logs nothing but still finishes the operation.
template <class EventT>
void TrackEventOperation<EventT>::fail(const std::vector<ReplayError>& errors) {
  for (const auto& error : errors) {
    SRLogger::log(LogCategory::operations,
                  "Save event operation failed due to error: " + error.description(),
                  LogLevel::severe);
  }
  finish();
}

// The member definitions live in this .cpp and the header declares this instantiation extern, so
// the code is emitted here. Another EventT would need its own line, or linking fails.
template class TrackEventOperation<Event>;

}  // namespace qvx::replay
