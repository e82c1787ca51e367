#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_error.h"

namespace qvx::replay {

class DBQueryFactory;
class EventOperationFactory;
class ScreenshotJobOperationFactory;
class ScreenshotJob;

// How many stored records name each screenshot identifier; an identifier nothing names is no key.
using ImageIdCounts = std::unordered_map<std::string, int>;
// The closure that receives the errors a composite operation collected.
using ScreenshotErrorsHandler = std::function<void(const std::vector<ReplayError>&)>;

// Counts the references to screenshot files: for each identifier, the stored events whose UI
// metadata names it plus the stored screenshot jobs of it; restricted to one identifier when one
// is given. Runs the events read and then the screenshot-jobs read inline; the first failure stops
// the run and is reported alone (the failing read has logged its own line), and no partial counts
// are reported.
class GetAllStoredImagesIdsOperation : public AsyncOperation {
 public:
  using SuccessHandler = std::function<void(const ImageIdCounts&)>;

  GetAllStoredImagesIdsOperation(std::shared_ptr<EventOperationFactory> eventsFactory,
                                 std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobsFactory,
                                 std::shared_ptr<DBQueryFactory> dbQueryFactory,
                                 std::optional<std::string> screenshotId,
                                 SuccessHandler onSuccessHandler,
                                 ScreenshotErrorsHandler onErrorHandler);

  const std::shared_ptr<EventOperationFactory>& eventsFactory() const { return eventsFactory_; }
  const std::shared_ptr<ScreenshotJobOperationFactory>& screenshotJobsFactory() const {
    return screenshotJobsFactory_;
  }
  const std::shared_ptr<DBQueryFactory>& dbQueryFactory() const { return dbQueryFactory_; }
  const std::optional<std::string>& screenshotId() const { return screenshotId_; }
  const SuccessHandler& onSuccessHandler() const { return onSuccessHandler_; }
  const ScreenshotErrorsHandler& onErrorHandler() const { return onErrorHandler_; }

  // Adds 1 to the count of each key, in order; a key that occurs n times adds n.
  class CountableDictionary {
   public:
    void add(const std::vector<std::string>& keys);
    const ImageIdCounts& dictionary() const { return dictionary_; }

   private:
    ImageIdCounts dictionary_;
  };

 protected:
  void execute() override;

 private:
  void onEventsReceived(const std::vector<std::shared_ptr<Event>>& events);
  void onJobsReceived(const std::vector<std::shared_ptr<ScreenshotJob>>& jobs);
  void failWith(const ReplayError& error);

  const std::shared_ptr<EventOperationFactory> eventsFactory_;
  const std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobsFactory_;
  const std::shared_ptr<DBQueryFactory> dbQueryFactory_;
  const std::optional<std::string> screenshotId_;
  const SuccessHandler onSuccessHandler_;
  const ScreenshotErrorsHandler onErrorHandler_;
  CountableDictionary md5sDictionary_;
};

}  // namespace qvx::replay
