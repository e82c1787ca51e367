#pragma once

// Recording fakes of the capture side's collaborators that are not built yet: a track-request
// factory and a worker that keep what they are given.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/storage/track_event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/workable.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"

namespace qvx::replay::capture_fakes {

// An operation that only finishes.
class EmptyOperation : public AsyncOperation {
 protected:
  void execute() override { finish(); }
};

// Keeps every track request and answers an EmptyOperation for each. Requests may come from
// several threads at once (captures end on the global queue); `requests` is read once they ended.
class RecordingTrackEventOperationFactory : public TrackEventOperationFactory<Event> {
 public:
  RecordingTrackEventOperationFactory()
      : TrackEventOperationFactory<Event>(nullptr, nullptr, nullptr, nullptr, nullptr) {}
  std::shared_ptr<AsyncOperation> makeOperation(TrackEventOperationType kind) override {
    std::lock_guard guard(lock_);
    requests.push_back(std::get<TrackEventOperationType::Track>(kind.value()));
    return std::make_shared<EmptyOperation>();
  }
  // The requests so far, under the lock.
  std::vector<TrackEventOperationType::Track> requestsSoFar() {
    std::lock_guard guard(lock_);
    return requests;
  }
  std::vector<TrackEventOperationType::Track> requests;

 private:
  std::mutex lock_;
};

// Keeps the operations it is handed, without running them.
class RecordingWorkable : public Workable {
 public:
  void addOperation(std::shared_ptr<platform::Operation> operation) override {
    {
      std::lock_guard guard(lock_);
      operations.push_back(std::move(operation));
    }
    count_.fetch_add(1);
  }
  // Safe from any thread: how many operations were added (captures add them off the main thread).
  std::size_t operationCount() const { return count_.load(); }
  std::vector<std::shared_ptr<platform::Operation>> operations;

 private:
  std::mutex lock_;
  std::atomic<std::size_t> count_{0};
};

// An event tracker over the two recorders.
struct RecordingTracker {
  std::shared_ptr<RecordingTrackEventOperationFactory> factory =
      std::make_shared<RecordingTrackEventOperationFactory>();
  std::shared_ptr<RecordingWorkable> workable = std::make_shared<RecordingWorkable>();
  std::shared_ptr<EventTracker> tracker = [this] {
    EventTracker::Fields fields;
    fields.trackEventOperationFactory = factory;
    fields.workable = workable;
    return std::make_shared<EventTracker>(std::move(fields));
  }();
};

}  // namespace qvx::replay::capture_fakes
