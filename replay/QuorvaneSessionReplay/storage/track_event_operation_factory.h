#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/storage/operations/track_event_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_view_metadata.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

class Event;
class Session;

class CheckpointOperationFactory;
class EventOperationFactory;
class LocalStorageManager;
class LocalStorageOperationFactory;
class SRScreenshotMetricsAccumulator;

// The store work TrackEventOperationFactory builds.
class TrackEventOperationType : public OperationType {
 public:
  // Stores `event` under `session`, with the captured view's description and the encoded image
  // (none: the event is stored without a screenshot).
  struct Track {
    std::shared_ptr<Event> event;
    std::shared_ptr<Session> session;
    UIViewMetadata viewMetadata;
    std::optional<platform::Bytes> imageData;
  };

  using Case = std::variant<Track>;

  explicit TrackEventOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  Case& value() { return case_; }

  static TrackEventOperationType track(std::shared_ptr<Event> event,
                                       std::shared_ptr<Session> session,
                                       UIViewMetadata viewMetadata,
                                       std::optional<platform::Bytes> imageData) {
    return TrackEventOperationType(Track{std::move(event), std::move(session),
                                         std::move(viewMetadata), std::move(imageData)});
  }

 private:
  Case case_;
};

// Builds the store operation of one tracked event of type EventT with its image. The instance over
// Event is shared under "TrackEventOperationFactory<Event>".
template <class EventT>
class TrackEventOperationFactory {
 public:

  TrackEventOperationFactory(
      std::shared_ptr<EventOperationFactory> eventOperationFactory,
      std::shared_ptr<CheckpointOperationFactory> checkpointOperationFactory,
      std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory,
      std::shared_ptr<LocalStorageManager> localStorageManager,
      std::shared_ptr<SRScreenshotMetricsAccumulator> metricsAccumulator)
      : eventOperationFactory_(std::move(eventOperationFactory)),
        checkpointOperationFactory_(std::move(checkpointOperationFactory)),
        localStorageOperationFactory_(std::move(localStorageOperationFactory)),
        localStorageManager_(std::move(localStorageManager)),
        metricsAccumulator_(std::move(metricsAccumulator)) {}
  virtual ~TrackEventOperationFactory() = default;

  using TrackEventOperationType = qvx::replay::TrackEventOperationType;
  using OperationKind = TrackEventOperationType;

  // A new TrackEventOperation with the three operation factories, the accumulator and the case's
  // values (the local storage manager stays here); ready, not started; the caller adds it to the
  // worker. None when the event is not an EventT.
  virtual std::shared_ptr<AsyncOperation> makeOperation(TrackEventOperationType kind) {
    auto& work = std::get<TrackEventOperationType::Track>(kind.value());
    auto event = std::dynamic_pointer_cast<EventT>(std::move(work.event));
    if (!event) return nullptr;
    return std::make_shared<TrackEventOperation<EventT>>(
        eventOperationFactory_, checkpointOperationFactory_, localStorageOperationFactory_,
        metricsAccumulator_, std::move(event), std::move(work.session), std::move(work.imageData),
        std::move(work.viewMetadata));
  }

  const std::shared_ptr<EventOperationFactory>& eventOperationFactory() const {
    return eventOperationFactory_;
  }
  const std::shared_ptr<CheckpointOperationFactory>& checkpointOperationFactory() const {
    return checkpointOperationFactory_;
  }
  const std::shared_ptr<LocalStorageOperationFactory>& localStorageOperationFactory() const {
    return localStorageOperationFactory_;
  }
  const std::shared_ptr<LocalStorageManager>& localStorageManager() const {
    return localStorageManager_;
  }
  const std::shared_ptr<SRScreenshotMetricsAccumulator>& metricsAccumulator() const {
    return metricsAccumulator_;
  }

 private:
  std::shared_ptr<EventOperationFactory> eventOperationFactory_;
  std::shared_ptr<CheckpointOperationFactory> checkpointOperationFactory_;
  std::shared_ptr<LocalStorageOperationFactory> localStorageOperationFactory_;
  std::shared_ptr<LocalStorageManager> localStorageManager_;
  std::shared_ptr<SRScreenshotMetricsAccumulator> metricsAccumulator_;
};

}  // namespace qvx::replay
