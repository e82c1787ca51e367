#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class DBQueryFactory;
class EventOperationFactory;

// Marks the stored touches of a rage tap: fetches the touch events whose platform time stamp is
// exactly one of the given ones, sets belongsToRageTap on each and saves them again. Only the
// stored rows change: the touches are fresh objects read from the store, not the session's. The
// rage-tap handler starts it inline on its own thread; the store client's context serialises it
// with the worker's operations, so it takes no lock of its own.
//
// Success calls no closure. A failure to build the query, to fetch or to save goes to
// onErrorHandler once, after finish(), without a log line of its own. A fetch that yields anything
// but touch events ends the operation without a change and without a report.
class MarkTouchesInRageTapOperation : public AsyncOperation {
 public:
  using ErrorHandler = std::function<void(const ReplayError&)>;

  MarkTouchesInRageTapOperation(std::vector<double> uiTouchTimestamps,
                                std::shared_ptr<EventOperationFactory> eventsFactory,
                                std::shared_ptr<DBQueryFactory> dbQueryFactory,
                                ErrorHandler onErrorHandler);
  ~MarkTouchesInRageTapOperation() override;

  const std::vector<double>& uiTouchTimestamps() const { return uiTouchTimestamps_; }
  const std::shared_ptr<EventOperationFactory>& eventsFactory() const { return eventsFactory_; }
  const std::shared_ptr<DBQueryFactory>& dbQueryFactory() const { return dbQueryFactory_; }
  const ErrorHandler& onErrorHandler() const { return onErrorHandler_; }

 protected:
  void execute() override;

 private:
  void fail(const ReplayError& error);

  const std::vector<double> uiTouchTimestamps_;
  const std::shared_ptr<EventOperationFactory> eventsFactory_;
  const std::shared_ptr<DBQueryFactory> dbQueryFactory_;
  const ErrorHandler onErrorHandler_;
};

}  // namespace qvx::replay
