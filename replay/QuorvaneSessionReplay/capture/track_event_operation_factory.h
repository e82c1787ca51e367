/*
 * A class template that takes five shared collaborators at construction and hands them out through
 * read accessors. Nothing replaces them afterwards, so each accessor gives the same object for the
 * factory's whole life.
 */
#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

// Forward declarations are enough here, since the header only stores, moves and returns shared
// pointers to these types. Code that calls into one of them needs that type's own header.
class CheckpointOperationFactory;
class EventOperationFactory;
class LocalStorageManager;
class LocalStorageOperationFactory;
class SRScreenshotMetricsAccumulator;

// Builds the store operation of one tracked event of type EventT with its image. The instance over
// Event is shared under "TrackEventOperationFactory<Event>". A placeholder that the store
// operations fill in later: it keeps its collaborators.
template <class EventT>
class TrackEventOperationFactory {
 public:
  // Taken by value and moved into the fields, so a caller that moves its pointers in adds no extra
  // reference. A null is kept as it comes and is returned as null by the accessor.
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

  // The accessors return references to the fields; copy the pointer to keep a collaborator beyond
  // the factory's life.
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
