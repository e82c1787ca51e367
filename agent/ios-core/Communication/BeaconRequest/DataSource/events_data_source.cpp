/*
 * Keeps beacon events in the SQLite manager and turns its errors into log entries and plain
 * answers, so that callers need not handle database exceptions. The blocking calls catch
 * SQLiteManagerError and answer with an empty list, false, null or nothing at all. The
 * asynchronous add and delete receive an error text in a callback instead and pass a bool to the
 * caller's completion. Start brings up the database before the optional monitoring of its file
 * size.
 */
#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source.h"

#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Persistence/Database/database_file_size_monitor.h"
#include "agent/ios-core/Persistence/Database/sqlite_manager.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"

namespace qvx {

namespace {
// Shared by all log lines of this class, so that they appear under the database category.
constexpr LogCategory kDataSourceCategory = LogCategory::database;
}

EventsDataSource::EventsDataSource(std::shared_ptr<SQLiteManager> databaseManager,
                                   std::shared_ptr<DatabaseFileSizeMonitor> fileSizeMonitor,
                                   bool isFileSizeMonitoringEnabled,
                                   std::shared_ptr<LoggerProtocol> logger)
    : databaseManager_(std::move(databaseManager)),
      fileSizeMonitor_(std::move(fileSizeMonitor)),
      isFileSizeMonitoringEnabled_(isFileSizeMonitoringEnabled),
      logger_(std::move(logger)) {}

void EventsDataSource::start() {
  logger_->info(kDataSourceCategory, __FILE__, __LINE__, "Database manager is being started");
  databaseManager_->start();
  logger_->info(kDataSourceCategory, __FILE__, __LINE__, "Database manager has been started");
  // The monitor is used only when the flag is set, here and in stop, so it is not touched when
  // monitoring is off.
  if (isFileSizeMonitoringEnabled_) {
    fileSizeMonitor_->startMonitoring();
    logger_->info(kDataSourceCategory, __FILE__, __LINE__, "Database file size monitoring has been started");
  }
}

void EventsDataSource::stop() {
  logger_->info(kDataSourceCategory, __FILE__, __LINE__, "Database manager is being stopped");
  try {
    databaseManager_->stop();
  } catch (const SQLiteManagerError& error) {
    logger_->severe(kDataSourceCategory, __FILE__, __LINE__,
                    std::string("Couldn't close database connection due to error: ") + error.what());
    // A failed close ends the stop here: the success line is not logged and file size monitoring
    // keeps running.
    return;
  }
  logger_->info(kDataSourceCategory, __FILE__, __LINE__, "Database manager has been stopped");
  if (isFileSizeMonitoringEnabled_) {
    fileSizeMonitor_->stopMonitoring();
    logger_->info(kDataSourceCategory, __FILE__, __LINE__, "Database file size monitoring has been stopped");
  }
}

// The event is taken by reference because storing it writes its row id back. A failure shows only
// in the log and in self-monitoring, since nothing is returned.
void EventsDataSource::add(BeaconEvent& event) {
  try {
    databaseManager_->store(event);
  } catch (const SQLiteManagerError& error) {
    logger_->severe(kDataSourceCategory, __FILE__, __LINE__,
                    std::string("Could not save event. Error: ") + error.what() +
                        ", Event: " + event.description(),
                    SelfMonitoringEventName::coreAgentDataSourceSaveError);
  }
}

void EventsDataSource::add(std::shared_ptr<BeaconEvent> event,
                           std::function<void(bool stored)> completion) {
  // The callback may run later on another thread, so it captures its own share of the logger and
  // not this object.
  auto logger = logger_;
  // Taken before the event is moved into the store, for use in the error text. It does not own the
  // event, so the callback depends on the store holding the event until the callback has run.
  const BeaconEvent* described = event.get();
  databaseManager_->store(std::move(event), [logger, described, completion = std::move(completion)](
                                                const std::string* error) {
    // A null error text means success. The failure is logged before the completion runs, and the
    // completion may be left empty by callers that do not need the answer.
    if (error) {
      logger->severe(kDataSourceCategory, __FILE__, __LINE__,
                     "Could not save event. Error: " + *error + ", Event: " +
                         described->description(),
                     SelfMonitoringEventName::coreAgentDataSourceSaveError);
    }
    if (completion) completion(error == nullptr);
  });
}

std::vector<BeaconEvent> EventsDataSource::getAll() {
  try {
    // The argument chooses sorting by priority: false here, true in getAllSortedByPriority.
    return databaseManager_->getAllEvents(false);
  } catch (const SQLiteManagerError& error) {
    logger_->severe(kDataSourceCategory, __FILE__, __LINE__,
                    std::string("Could not get events due to ") + error.what(),
                    SelfMonitoringEventName::coreAgentDataSourceGetError);
    // To the caller a failed read looks the same as an empty store; only the log entry tells them
    // apart.
    return {};
  }
}

// Differs from getAll in the sort flag and in the self-monitoring name, which lets a failure of
// the sorted read be told from one of the plain read.
std::vector<BeaconEvent> EventsDataSource::getAllSortedByPriority() {
  try {
    return databaseManager_->getAllEvents(true);
  } catch (const SQLiteManagerError& error) {
    logger_->severe(kDataSourceCategory, __FILE__, __LINE__,
                    std::string("Could not get events due to ") + error.what(),
                    SelfMonitoringEventName::coreAgentDataSourceGetError2);
    return {};
  }
}

std::shared_ptr<EventSendPass> EventsDataSource::beginSendPass() {
  // A failure is left to the read of every event, which reports it.
  try {
    return databaseManager_->beginSendPass();
  } catch (const SQLiteManagerError&) {
    // Null tells the caller that no paged pass is available and that it should read all events at
    // once. Nothing is logged here, because a lasting database fault shows up again in that read.
    return nullptr;
  }
}

// Wraps a copy of the event in a list of one and uses the batch delete, so errors are logged
// there. The result is dropped.
void EventsDataSource::remove(const BeaconEvent& event) { remove(std::vector<BeaconEvent>{event}); }

// True means that the manager finished without throwing. A send chain relies on false to stop, as
// events that were not deleted would otherwise be read and sent again.
bool EventsDataSource::remove(const std::vector<BeaconEvent>& events) {
  try {
    databaseManager_->remove(events);
    return true;
  } catch (const SQLiteManagerError& error) {
    logger_->severe(kDataSourceCategory, __FILE__, __LINE__,
                    std::string("Could not remove events due to ") + error.what(),
                    SelfMonitoringEventName::coreAgentDataSourceRemoveError2);
    return false;
  }
}

// Unlike remove, this does not wait for the delete. The outcome arrives in the callback, which
// reports failures under the same self-monitoring name as the blocking delete and then passes true
// or false to the completion, if there is one.
void EventsDataSource::removeSent(const std::vector<BeaconEvent>& events,
                                  std::function<void(bool removed)> completion) {
  auto logger = logger_;
  databaseManager_->removeSent(events, [logger, completion = std::move(completion)](
                                           const std::string* error) {
    if (error) {
      logger->severe(kDataSourceCategory, __FILE__, __LINE__,
                     "Could not remove events due to " + *error,
                     SelfMonitoringEventName::coreAgentDataSourceRemoveError2);
    }
    if (completion) completion(error == nullptr);
  });
}

// Has no result, so a caller cannot tell from the call whether the events are gone.
void EventsDataSource::removeAll() {
  try {
    databaseManager_->removeAll();
  } catch (const SQLiteManagerError& error) {
    logger_->severe(kDataSourceCategory, __FILE__, __LINE__,
                    std::string("Could not remove events due to ") + error.what(),
                    SelfMonitoringEventName::coreAgentDataSourceRemoveError3);
  }
}

void EventsDataSource::removeAllWhere(const std::optional<std::string>& beaconUrl) {
  // Without a URL there is nothing to match, so the call leaves the store as it is and logs
  // nothing.
  if (!beaconUrl) return;
  try {
    databaseManager_->removeAllWhere(*beaconUrl);
  } catch (const SQLiteManagerError& error) {
    logger_->severe(kDataSourceCategory, __FILE__, __LINE__,
                    "Could not remove events where beaconUrl is " + *beaconUrl + " due to " +
                        error.what(),
                    SelfMonitoringEventName::coreAgentDataSourceRemoveError4);
  }
}

void EventsDataSource::removeAllWhereNot(const std::optional<std::string>& beaconUrl) {
  // The check matters more here than in removeAllWhere: if a missing URL counted as a value, every
  // event would differ from it and the store would be emptied. With a URL, say A, events for A
  // stay and those for B go.
  if (!beaconUrl) return;
  try {
    databaseManager_->removeAllWhereNot(*beaconUrl);
  } catch (const SQLiteManagerError& error) {
    logger_->severe(kDataSourceCategory, __FILE__, __LINE__,
                    "Could not remove events where beaconUrl is not " + *beaconUrl + " due to " +
                        error.what(),
                    SelfMonitoringEventName::coreAgentDataSourceRemoveError5);
  }
}

void EventsDataSource::removeAllWhereNotApplicationId(
    const std::optional<std::string>& applicationId) {
  // As with the URL, a missing application id deletes nothing instead of everything.
  if (!applicationId) return;
  try {
    databaseManager_->removeAllWhereNotApplicationId(*applicationId);
  } catch (const SQLiteManagerError& error) {
    logger_->severe(kDataSourceCategory, __FILE__, __LINE__,
                    "Could not remove events where applicationId is not " + *applicationId +
                        " due to " + error.what(),
                    SelfMonitoringEventName::coreAgentDataSourceRemoveError6);
  }
}

}  // namespace qvx
