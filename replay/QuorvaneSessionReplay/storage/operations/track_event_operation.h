#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_view_metadata.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class CheckpointOperationFactory;
class EventOperationFactory;
class LocalStorageOperationFactory;
class Session;
class SRScreenshotMetricsAccumulator;

// The storage half of recording one event, run by the worker. It writes the view's frame and the
// screenshot's identity (MD5 of the JPEG) and size (KiB) into the event's metadata; stores the
// screenshot file unless the session already holds an image of that identifier, and counts a
// stored screenshot once per session in the metrics; then adds the event to the session and saves
// it (a gesture through its checkpoints only). When the store fails the event loses its screenshot
// fields and is still saved, unless the current session was stopped to make room: then it is
// dropped. Before any of this, a database past its limit (LocalStorageManager::databaseHasRoom)
// gets the folder's treatment: whole sessions are deleted to make room (FreeUpSpaceOperation), and
// when that leaves no room, or stops the current session, the event is dropped
// ([databaseLimitReached], with currentSessionHasBeenStopped when it stopped the session).
// Nothing is reported to its creator: its results are the stored data and its log lines.
// Every child runs inline, so the operation holds the worker from its start to its finish.
//
// Made only by TrackEventOperationFactory; used with EventT = Event.
template <class EventT>
class TrackEventOperation : public AsyncOperation {
 public:
  TrackEventOperation(std::shared_ptr<EventOperationFactory> eventFactory,
                      std::shared_ptr<CheckpointOperationFactory> checkpointFactory,
                      std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory,
                      std::shared_ptr<SRScreenshotMetricsAccumulator> metricsAccumulator,
                      std::shared_ptr<EventT> event, std::shared_ptr<Session> session,
                      std::optional<platform::Bytes> imageData, UIViewMetadata uiViewMetadata);
  ~TrackEventOperation() override;

  const std::shared_ptr<EventOperationFactory>& eventFactory() const { return eventFactory_; }
  const std::shared_ptr<CheckpointOperationFactory>& checkpointFactory() const {
    return checkpointFactory_;
  }
  const std::shared_ptr<LocalStorageOperationFactory>& localStorageOperationFactory() const {
    return localStorageOperationFactory_;
  }
  const std::shared_ptr<SRScreenshotMetricsAccumulator>& metricsAccumulator() const {
    return metricsAccumulator_;
  }
  const std::shared_ptr<EventT>& event() const { return event_; }
  const std::shared_ptr<Session>& session() const { return session_; }
  const std::optional<platform::Bytes>& imageData() const { return imageData_; }
  const UIViewMetadata& uiViewMetadata() const { return uiViewMetadata_; }

  // Tests: replaces the process-wide capture-log switch (isCaptureLogEnabled) for tracking; null
  // restores it.
  using CaptureLogSwitch = bool (*)();
  static void setCaptureLogSwitchForTesting(CaptureLogSwitch captureLogSwitch);

 protected:
  void execute() override;

 private:
  // Records the event once the database has room.
  void record();
  void makeRoomInDatabase();
  void store(const std::string& screenshotId);
  void stored(const std::string& screenshotId);
  void storeFailed(const std::vector<ReplayError>& errors);
  void save();
  void done();
  void fail(const std::vector<ReplayError>& errors);

  const std::shared_ptr<EventOperationFactory> eventFactory_;
  const std::shared_ptr<CheckpointOperationFactory> checkpointFactory_;
  const std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory_;
  const std::shared_ptr<SRScreenshotMetricsAccumulator> metricsAccumulator_;
  const std::shared_ptr<EventT> event_;
  const std::shared_ptr<Session> session_;
  const std::optional<platform::Bytes> imageData_;
  const UIViewMetadata uiViewMetadata_;
};

// A frame value as a position: truncated toward zero; NaN gives 0, and values beyond the signed
// 64-bit range (infinities included) give its minimum or maximum.
std::int64_t framePosition(double value);

// The " at=" piece of the capture line for a start time (seconds since 1970): the milliseconds,
// rounded half away from zero; empty when they are not strictly inside the signed 64-bit range.
std::string captureTimePiece(double secondsSince1970);

extern template class TrackEventOperation<Event>;

}  // namespace qvx::replay
