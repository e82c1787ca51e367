#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/identified_model.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"

namespace qvx::replay {

// What a trim found: the recent part of the events (in walk order, and as a set), the older rest
// to remove (in list order), the KiB of the distinct screenshots of the recent part and the
// seconds it covers (0 when the walk never stopped).
struct TrimEventsResult {
  std::vector<std::shared_ptr<Event>> trimmedEvents;
  std::vector<std::shared_ptr<Event>> eventsToRemove;
  IdentifiedSet<Event> remainingEvents;
  double accumulatedSize = 0;
  double trimmedTime = 0;
};

// Splits a session's events, newest first, into a recent part that covers at least minSeconds
// and more than minKB of distinct screenshots, and the older rest. The walk counts each event,
// then tests both thresholds; the event at which both are first met closes the recent part. Each
// screenshot identifier counts once per run; an event without metadata or identifier counts for
// time only, and a size that is absent, negative, infinite or not a number counts as 0. Never
// fails; works on nothing but its list.
class TrimEventsOperation : public AsyncOperation {
 public:
  using CompletionHandler = std::function<void(const TrimEventsResult&)>;

  // `minKB` and `minSeconds` are taken as given: the factory reads them from the configuration
  // when it builds the operation.
  TrimEventsOperation(std::vector<std::shared_ptr<Event>> events,
                      CompletionHandler completionHandler, double minKB, double minSeconds);
  ~TrimEventsOperation() override;

  const std::vector<std::shared_ptr<Event>>& events() const { return events_; }
  const CompletionHandler& completionHandler() const { return completionHandler_; }
  double minKB() const { return minKB_; }
  double minSeconds() const { return minSeconds_; }
  // The result as the run left it (empty before the run).
  const TrimEventsResult& result() const { return result_; }

 protected:
  void execute() override;

 private:
  const std::vector<std::shared_ptr<Event>> events_;
  const CompletionHandler completionHandler_;
  const double minKB_;
  const double minSeconds_;
  TrimEventsResult result_;
};

}  // namespace qvx::replay
