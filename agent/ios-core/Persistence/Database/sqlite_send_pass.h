#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/ios-core/Enrichment/event_builder.h"
#include "agent/ios-core/Events/beacon_event.h"

struct sqlite3;

namespace qvx {

class EventFileUpkeep;
class EventStoreConnection;
class LoggerProtocol;
class SQLiteStatement;
class SendPassReader;

// One send pass's view of the stored events: the rows stored when it began, read a page at a time
// in the order the pass sends them (dispatch type highest first, then as stored). Each row keeps,
// beside the columns of its event, the length of its text and the traits the pass filters by, so
// that outdated and unenriched events are found by index and a body is filled without parsing
// the texts it carries.
class EventSendPass final : public PayloadRows {
 public:
  // Made by SendPassReader::beginSendPass: the rows up to `lastId`.
  EventSendPass(SendPassReader& reader, EventFileUpkeep& upkeep, std::int64_t lastId)
      : reader_(reader), upkeep_(upkeep), lastId_(lastId) {}

  // The outdated events (by StoredEventTraits::startTime below `oldestKeptStartTime`), read whole.
  std::vector<BeaconEvent> outdatedEvents(std::int64_t oldestKeptStartTime);
  // Deletes them in one statement and gives their space back.
  void removeOutdated(std::int64_t oldestKeptStartTime);
  // The events without the mark of the enrichment pipeline, read whole.
  std::vector<BeaconEvent> unenrichedEvents();
  // Every event of the pass, read whole (for the lines of a body that cannot be built).
  std::vector<BeaconEvent> allEvents() override;

  std::optional<DispatchType> beaconType() override;
  std::vector<Row> next(std::int64_t spaceLeft, std::int64_t maxEventSize) override;

 private:
  SendPassReader& reader_;
  EventFileUpkeep& upkeep_;
  std::int64_t lastId_;
  std::optional<DispatchType> beaconType_;
  bool started_ = false;
  int afterCode_ = 0;
  std::int64_t afterId_ = 0;
};

// The send side's reads of the store: a second, read-only connection, so that they do not wait
// for the writer's transactions (the write-ahead log lets readers go on beside a writer), with the
// statements it keeps; reads of every event and send passes; and the set of sent batches whose
// delete has not committed yet, which every read leaves out. Without the second connection (a
// store in memory, or a file not in write-ahead-log mode) the reads go to the store's own one.
class SendPassReader {
 public:
  // The connection for a read, locked: the reader, else the store's own one (`db` is null when
  // there is none).
  struct ReadLease {
    std::unique_lock<std::mutex> readerGuard;
    std::unique_lock<std::mutex> guard;
    sqlite3* db = nullptr;
  };
  // A sent batch whose delete has not committed yet; its ids are sorted.
  using HeldBatch = std::list<std::vector<std::int64_t>>::iterator;

  SendPassReader(EventStoreConnection& connection, std::shared_ptr<LoggerProtocol> logger);
  ~SendPassReader();
  SendPassReader(const SendPassReader&) = delete;
  SendPassReader& operator=(const SendPassReader&) = delete;

  // Opened once the file has its layout, its columns and the write-ahead log.
  void open();
  void close();
  // Whether the read-only connection is open.
  bool isOpen();
  // `readerLock_`: no read of the send side runs while it is held.
  std::unique_lock<std::mutex> holdReads() { return std::unique_lock(readerLock_); }
  ReadLease readConnection();

  std::vector<BeaconEvent> getAllEvents(bool sortedByPriority);
  // Begins a send pass over the rows stored now; warns of rows that cannot be read, as a read of
  // every event does. Nothing without a connection or before the table is prepared.
  std::unique_ptr<EventSendPass> beginSendPass(EventFileUpkeep& upkeep);
  // Rows read whole, by a statement over the six columns of an event first.
  std::vector<BeaconEvent> readEvents(const std::string& sql,
                                      const std::function<void(SQLiteStatement&)>& bind);
  // Rows of a body with their stored dispatch type codes.
  std::vector<std::pair<int, PayloadRows::Row>> readRows(
      const std::string& sql, const std::function<void(SQLiteStatement&)>& bind);
  // Whether the shortest stored text and its separating comma fit in `spaceLeft` bytes.
  bool shortestTextFits(std::int64_t spaceLeft);

  // Every read leaves the batch's rows out from now on, until it is let go (letShow).
  HeldBatch holdBack(std::vector<std::int64_t> ids);
  // The batch's rows show again to the reads that begin from now on (none are left once deleted).
  void letShow(HeldBatch batch);
  // False for a row of a held batch.
  bool isUnsent(std::int64_t id);
  // The SQL function "unsent(id)" on a connection.
  void addUnsentFunction(sqlite3* db);

 private:
  // The statement of `sql` for a read on `lease`: the reader's kept one, else one compiled into
  // `local`. The caller resets it when done (ResetAfterUse).
  SQLiteStatement& readStatement(const ReadLease& lease, const std::string& sql,
                                 std::optional<SQLiteStatement>& local);

  EventStoreConnection& connection_;
  std::shared_ptr<LoggerProtocol> logger_;

  // Guarded by `readerLock_`, as are the statements compiled on it, kept for the next read of the
  // same text until the reader closes (the send pass reads a page at a time with a few texts).
  sqlite3* reader_ = nullptr;
  std::mutex readerLock_;
  std::map<std::string, std::unique_ptr<SQLiteStatement>, std::less<>> readerStatements_;

  // The ids of held batches, each batch's sorted: "unsent(id)", known to every connection of the
  // store, is false for them. A batch leaves the list under `readerLock_` (and after its delete
  // committed), so that no read that began before the commit runs without it.
  std::mutex sendingLock_;
  std::list<std::vector<std::int64_t>> sending_;
  std::atomic<bool> anySending_{false};
};

}  // namespace qvx
