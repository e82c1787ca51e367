/*
 * Builds a reference count per screenshot identifier from two chained reads, first events and then
 * screenshot jobs. Each read is started from the previous step's success path, and both add to the
 * same counter, which is handed out only after the second one. For example, two events and one job
 * naming "a" give "a" a count of 3. An error at any stage goes through failWith, which ends the
 * operation without counts.
 */
#include "replay/QuorvaneSessionReplay/storage/operations/get_all_stored_images_ids_operation.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/storage/db_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/operations/job_operations.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/job.h"

namespace qvx::replay {

void GetAllStoredImagesIdsOperation::CountableDictionary::add(
    const std::vector<std::string>& keys) {
  // A key seen for the first time starts at 0 through operator[], so its first increment gives 1.
  for (const auto& key : keys) ++dictionary_[key];
}

GetAllStoredImagesIdsOperation::GetAllStoredImagesIdsOperation(
    std::shared_ptr<EventOperationFactory> eventsFactory,
    std::shared_ptr<ScreenshotJobOperationFactory> screenshotJobsFactory,
    std::shared_ptr<DBQueryFactory> dbQueryFactory, std::optional<std::string> screenshotId,
    SuccessHandler onSuccessHandler, ScreenshotErrorsHandler onErrorHandler)
    : eventsFactory_(std::move(eventsFactory)),
      screenshotJobsFactory_(std::move(screenshotJobsFactory)),
      dbQueryFactory_(std::move(dbQueryFactory)),
      screenshotId_(std::move(screenshotId)),
      onSuccessHandler_(std::move(onSuccessHandler)),
      onErrorHandler_(std::move(onErrorHandler)) {}

void GetAllStoredImagesIdsOperation::execute() {
  std::shared_ptr<DBQuery> query;
  // Without an identifier the query stays null and the events read is not narrowed. makeQuery can
  // throw, and the catch turns that into a normal error ending before any read starts.
  if (screenshotId_) {
    try {
      query = dbQueryFactory_->makeQuery(CoreDataQueryType::getEventsByImageId(*screenshotId_));
    } catch (const ReplayError& error) {
      failWith(error);
      return;
    }
  }
  // Both reads complete, with their closures, before their start() returns.
  eventsFactory_
      ->makeOperation(EventOperationType::get(
          std::move(query), keepingAlive([this](const std::vector<std::shared_ptr<Event>>& events) {
            onEventsReceived(events);
          }),
          keepingAlive([this](const ReplayError& error) { failWith(error); })))
      ->start();
}

void GetAllStoredImagesIdsOperation::onEventsReceived(
    const std::vector<std::shared_ptr<Event>>& events) {
  std::vector<std::string> keys;
  keys.reserve(events.size());
  for (const auto& event : events) {
    // Null events, and events without UI metadata or a screenshot id, add no key. An event adds at
    // most one.
    if (!event) continue;
    auto metadata = event->uiMetadata();
    if (metadata && metadata->screenshotId) keys.push_back(std::move(*metadata->screenshotId));
  }
  md5sDictionary_.add(keys);
  // The jobs read gets the same optional identifier as the events read, so both halves of the
  // count cover the same screenshots. It starts only here, so a failed events read never reaches
  // it.
  std::make_shared<GetScreenshotJobsOperation>(
      screenshotJobsFactory_->screenshotJobsRepository(), screenshotId_,
      keepingAlive([this](const std::vector<std::shared_ptr<ScreenshotJob>>& jobs) {
        onJobsReceived(jobs);
      }),
      keepingAlive([this](const ReplayError& error) { failWith(error); }))
      ->start();
}

void GetAllStoredImagesIdsOperation::onJobsReceived(
    const std::vector<std::shared_ptr<ScreenshotJob>>& jobs) {
  std::vector<std::string> keys;
  keys.reserve(jobs.size());
  for (const auto& job : jobs) {
    if (job) keys.push_back(job->screenshotId());
  }
  // Adds on top of the event counts: a screenshot with a job but no event still gets an entry,
  // with the number of its jobs.
  md5sDictionary_.add(keys);
  finishThen([&] {
    if (onSuccessHandler_) onSuccessHandler_(md5sDictionary_.dictionary());
  });
}

void GetAllStoredImagesIdsOperation::failWith(const ReplayError& error) {
  finishThen([&] {
    // The handler takes a list, so the single error is wrapped in a list of one.
    if (onErrorHandler_) onErrorHandler_({error});
  });
}

}  // namespace qvx::replay
