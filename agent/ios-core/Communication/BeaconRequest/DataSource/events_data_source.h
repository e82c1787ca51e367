/*
 * Declares the SQLite form of the event store protocol, which hands its work to a database manager
 * and can also watch the size of the database file. Callers use it through the protocol; the
 * constructor and the manager accessor are the only additions.
 */
#pragma once

#include <memory>

#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source_protocol.h"

namespace qvx {

// Forward declarations are enough for the shared pointers below and keep the database headers out
// of the files that include this one.
class LoggerProtocol;
class SQLiteManager;
class DatabaseFileSizeMonitor;

// The event store: one SQLite table of events waiting to be sent, kept across launches.
class EventsDataSource final : public EventsDataSourceProtocol {
 public:
  // The manager and the logger are used without a null check, so both must be set. The monitor is
  // needed only when monitoring is enabled.
  EventsDataSource(std::shared_ptr<SQLiteManager> databaseManager,
                   std::shared_ptr<DatabaseFileSizeMonitor> fileSizeMonitor,
                   bool isFileSizeMonitoringEnabled, std::shared_ptr<LoggerProtocol> logger);

  void start() override;
  void stop() override;
  void add(BeaconEvent& event) override;
  void add(std::shared_ptr<BeaconEvent> event, std::function<void(bool stored)> completion) override;
  std::vector<BeaconEvent> getAll() override;
  std::vector<BeaconEvent> getAllSortedByPriority() override;
  void remove(const BeaconEvent& event) override;
  bool remove(const std::vector<BeaconEvent>& events) override;
  // Deletes on the store's own queue; the batch is left out of every read meanwhile.
  void removeSent(const std::vector<BeaconEvent>& events,
                  std::function<void(bool removed)> completion) override;
  void removeAll() override;
  void removeAllWhere(const std::optional<std::string>& beaconUrl) override;
  void removeAllWhereNot(const std::optional<std::string>& beaconUrl) override;
  void removeAllWhereNotApplicationId(const std::optional<std::string>& applicationId) override;
  std::shared_ptr<EventSendPass> beginSendPass() override;

  // Returns a reference to the member, so copy the pointer if the manager has to outlive this
  // object.
  const std::shared_ptr<SQLiteManager>& databaseManager() const { return databaseManager_; }

 private:
  std::shared_ptr<SQLiteManager> databaseManager_;
  std::shared_ptr<DatabaseFileSizeMonitor> fileSizeMonitor_;
  // Set once at construction, so start and stop make the same choice.
  bool isFileSizeMonitoringEnabled_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
