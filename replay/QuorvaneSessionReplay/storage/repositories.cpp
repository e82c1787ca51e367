// The operations the repositories carry themselves, and the log manager's write.

#include <string>
#include <vector>

#include "replay/QuorvaneSessionReplay/storage/beacon_data_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/db_client.h"
#include "replay/QuorvaneSessionReplay/storage/db_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/events_repository.h"
#include "replay/QuorvaneSessionReplay/storage/log_manager.h"
#include "replay/QuorvaneSessionReplay/storage/log_repository.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/event_mappers.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/log_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/self_monitoring_serialized_data_repository.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/self_monitoring_serialized_data.h"

namespace qvx::replay {
namespace {

// Keeps the order and any duplicates of the list. Each pointer is dereferenced, so the list must
// hold no null.
template <class Model>
std::vector<std::string> repositoryIdentifiersOf(const std::vector<std::shared_ptr<Model>>& models) {
  std::vector<std::string> identifiers;
  identifiers.reserve(models.size());
  for (const auto& model : models) identifiers.push_back(model->identifier());
  return identifiers;
}

// Either handler may be empty. An error without an onError handler is dropped silently.
void reportRepositoryOutcome(const DBResult<void>& result, const std::function<void()>& onSuccess,
                   const std::function<void(const ReplayError&)>& onError) {
  if (result.isSuccess()) {
    if (onSuccess) onSuccess();
  } else if (onError) {
    onError(result.error());
  }
}

}  // namespace

// Shared path of the remove() methods below. A ReplayError thrown while the query is built is
// turned into an onError call, so callers get both kinds of failure, building and deleting,
// through the same handler.
void DBRepository::deleteRows(const std::string& entityName, const DBQueryType& kind,
                              const SuccessHandler& onSuccess, const ErrorHandler& onError) const {
  // Declared outside the try block so that the delete and the handlers run after it. A ReplayError
  // thrown by a handler is then not mistaken for a failed query.
  std::shared_ptr<DBQuery> query;
  try {
    query = dbQueryFactory_->makeQuery(kind);
  } catch (const ReplayError& error) {
    if (onError) onError(error);
    return;
  }
  reportRepositoryOutcome(dbClient_->deleteEntities(entityName, query), onSuccess, onError);
}

void EventsRepository::save(const std::vector<std::shared_ptr<Event>>& events,
                            const SuccessHandler& onSuccess, const ErrorHandler& onError) const {
  // Each event through its own kind's mapper: a mixed list loses nothing.
  reportRepositoryOutcome(dbClient()->save(events, EventMapper()), onSuccess, onError);
}

void EventsRepository::remove(const std::vector<std::shared_ptr<Event>>& events,
                              const SuccessHandler& onSuccess, const ErrorHandler& onError) const {
  // Nothing to remove counts as success, and no query is built. The other remove() methods here
  // have no such shortcut and pass an empty list on to deleteRows().
  if (events.empty()) {
    if (onSuccess) onSuccess();
    return;
  }
  deleteRows("DBEvent", CoreDataQueryType::removeEvents(repositoryIdentifiersOf(events)), onSuccess, onError);
}

// Only the identifiers of the jobs go into the query; the rows are matched by them, not by the
// objects passed in.
void ScreenshotJobsRepository::remove(const std::vector<std::shared_ptr<ScreenshotJob>>& jobs,
                                      const SuccessHandler& onSuccess,
                                      const ErrorHandler& onError) const {
  deleteRows(screenshotJobEntity_, CoreDataQueryType::removeScreenshotJobs(repositoryIdentifiersOf(jobs)),
             onSuccess, onError);
}

// Same path as the screenshot jobs, with its own entity name and query kind; the two must be
// changed together, since the query is run against that entity.
void BeaconDataJobsRepository::remove(const std::vector<std::shared_ptr<BeaconDataJob>>& jobs,
                                      const SuccessHandler& onSuccess,
                                      const ErrorHandler& onError) const {
  deleteRows(beaconDataJobEntity_, CoreDataQueryType::removeBeaconDataJobs(repositoryIdentifiersOf(jobs)),
             onSuccess, onError);
}

// Builds the same query as remove() but does not run it. There is no catch here, so a ReplayError
// from makeQuery() reaches the caller as an exception, whereas remove() reports it through
// onError.
std::shared_ptr<DBQuery> SelfMonitoringSerializedDataRepository::makeRemoveQuery(
    const std::vector<std::shared_ptr<SelfMonitoringSerializedData>>& records) const {
  return dbQueryFactory()->makeQuery(
      CoreDataQueryType::removeSelfMoList(repositoryIdentifiersOf(records)));
}

void SelfMonitoringSerializedDataRepository::remove(
    const std::vector<std::shared_ptr<SelfMonitoringSerializedData>>& records,
    const SuccessHandler& onSuccess, const ErrorHandler& onError) const {
  deleteRows(selfMoEntity_, CoreDataQueryType::removeSelfMoList(repositoryIdentifiersOf(records)),
             onSuccess, onError);
}

// Files the line under the given visit id, or under the current session's when none is given.
// There is no result to check: without a session or a database client the line is dropped and the
// caller is not told.
void LogManager::addLog(const std::string& message, platform::Date time,
                        const std::optional<std::string>& visitId) {
  std::string key;
  // Tests presence, not content: an empty string that is passed in is used as the key and does not
  // fall back to the current session.
  if (visitId) {
    key = *visitId;
  } else {
    const auto session = currentSessionDataSource_ ? currentSessionDataSource_->currentSession()
                                                   : nullptr;
    // Without a session there is no key to file the line under.
    if (!session) return;
    key = session->visitId().visitText();
  }
  if (!logRepository_ || !logRepository_->dbClient()) return;
  // The client saves lists, so the single line is wrapped in one.
  const std::vector<std::shared_ptr<Log>> lines{std::make_shared<Log>(key, time, message)};
  // A line the store refuses is dropped: logging it would feed the log it failed to write.
  (void)logRepository_->dbClient()->save(lines, LogMapper());
}

}  // namespace qvx::replay
