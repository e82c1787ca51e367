#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/Events/beacon_event.h"
#include "agent/ios-core/Persistence/Database/event_store_connection.h"
#include "agent/ios-core/Persistence/Database/sqlite_event_writer.h"
#include "agent/ios-core/Persistence/Database/sqlite_file_upkeep.h"
#include "agent/ios-core/Persistence/Database/sqlite_send_pass.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/values/date.h"

namespace qvx {

class LoggerProtocol;
class TimelineProtocol;

// The event store: the face of its parts around one connection (event_store_connection.h, which
// states the order of their locks):
// - the writer, sqlite_event_writer.h: adds and the group commit;
// - the send pass's reader, sqlite_send_pass.h: the read-only connection, reads of every event,
//   send passes, and the sent batches that reads leave out until their delete commits;
// - the file upkeep, sqlite_file_upkeep.h: the copy of the write-ahead log into the file, the
//   size monitor's deletes, expiry and the other clean-ups, and giving freed space back.
// The face wires them: it opens and closes them in order, and runs the deletes of sent batches on
// a queue of its own.
class SQLiteManager {
 public:
  SQLiteManager(FilePersistenceMode mode, SQLiteDatabaseFileManager fileManager,
                std::shared_ptr<LoggerProtocol> logger, std::shared_ptr<TimelineProtocol> timeline);
  ~SQLiteManager();
  SQLiteManager(const SQLiteManager&) = delete;
  SQLiteManager& operator=(const SQLiteManager&) = delete;

  // Opens the database, checks an existing file and replaces it when it is unusable. Never
  // throws: failures are logged and leave the manager without a connection.
  void start();
  // Closes the connection once the deletes of sent batches are done; throws when SQLite refused
  // (the connection is forgotten all the same).
  void stop();

  // Writes the event and sets its id; throws on failure (the id then stays as it was).
  void store(BeaconEvent& event) { writer_.store(event); }
  // Returns at once; the completion runs (on the writing thread) once the row is committed or has
  // failed. The row id is set on the event before the completion runs.
  void store(std::shared_ptr<BeaconEvent> event,
             std::function<void(const std::string* error)> completion) {
    writer_.store(std::move(event), std::move(completion));
  }

  std::vector<BeaconEvent> getAllEvents(bool sortedByPriority) {
    return reader_.getAllEvents(sortedByPriority);
  }
  void removeAllWhere(const std::string& beaconUrl) { upkeep_.removeAllWhere(beaconUrl); }
  void removeAllWhereNot(const std::string& beaconUrl) { upkeep_.removeAllWhereNot(beaconUrl); }
  void removeAllWhereNotApplicationId(const std::string& applicationId) {
    upkeep_.removeAllWhereNotApplicationId(applicationId);
  }
  void remove(const std::vector<BeaconEvent>& events) { upkeep_.remove(events); }
  // Deletes a sent batch on a queue of its own and returns at once. Until the delete has
  // committed, every read of the store (send passes and reads of every event) leaves the batch
  // out, so a send chain goes on to the next batch while the delete runs. If the delete fails,
  // the batch shows again (and is sent again by a later pass). The completion runs on that queue,
  // after the batch shows or is gone for good, with the failure's text or nothing.
  void removeSent(const std::vector<BeaconEvent>& events,
                  std::function<void(const std::string* error)> completion);
  // False for a row of a sent batch whose delete has not committed yet (see removeSent).
  bool isUnsent(std::int64_t id) { return reader_.isUnsent(id); }
  // The queue of removeSent's deletes; `stop()` waits for it.
  platform::DispatchQueue& removeQueue() { return *removeQueue_; }
  // The queue that copies the write-ahead log into the file once it passes 16 MiB.
  platform::DispatchQueue& checkpointQueue() { return upkeep_.checkpointQueue(); }
  // Answers how many events were deleted.
  std::int64_t removeOldest(std::int64_t count) { return upkeep_.removeOldest(count); }
  // The one oldest event.
  void removeOldest() { upkeep_.removeOldest(1); }
  void removeAll(platform::Date before) { upkeep_.removeAll(before); }
  void removeAll() { upkeep_.removeAll(); }

  // Gives the pages freed by deletes back to the file system and empties the write-ahead log into
  // the file, so the file shrinks after every delete.
  void clearDatabaseDiskSpace() { upkeep_.clearDatabaseDiskSpace(); }

  // The size monitor's operations (see EventFileUpkeep).
  std::int64_t removeExpired(platform::Date before) { return upkeep_.removeExpired(before); }
  std::int64_t removeOldestToFit(std::int64_t maxBytes) {
    return upkeep_.removeOldestToFit(maxBytes);
  }
  void releaseFreeSpace() { upkeep_.releaseFreeSpace(); }

  // Begins a send pass over the rows stored now; warns of rows that cannot be read, as a read of
  // every event does. Nothing without a connection or before the table is prepared.
  std::unique_ptr<EventSendPass> beginSendPass() { return reader_.beginSendPass(upkeep_); }

  bool isConnectionOpen() const { return connection_.isOpen(); }
  const SQLiteDatabaseFileManager& fileManager() const { return connection_.fileManager(); }
  // "No database: Connection open: <true|false>".
  std::string noDatabaseMessage() const { return connection_.noDatabaseMessage(); }

 private:
  EventStoreConnection connection_;
  SendPassReader reader_;
  EventFileUpkeep upkeep_;
  std::shared_ptr<platform::DispatchQueue> removeQueue_;
  EventStoreWriter writer_;
};

}  // namespace qvx
