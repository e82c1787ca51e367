/*
 * Reads stored events for sending, over a read-only connection when one is open and over the
 * store's own otherwise. A read takes a lease, which holds the lock of the connection it uses, and
 * then a statement, compiled once for the read-only connection. Batches handed over for deletion
 * are hidden from event reads by the SQL function unsent(id), from holdBack until letShow.
 * beginSendPass fixes the highest id a pass may touch; the pass settles on one dispatch type and
 * steps through its rows with a cursor. Where locks nest, readerLock_ is taken before the
 * connection's lock and before sendingLock_.
 */
#include "agent/ios-core/Persistence/Database/sqlite_send_pass.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <list>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Persistence/Database/event_store_connection.h"
#include "agent/ios-core/Persistence/Database/event_store_sql.h"
#include "agent/ios-core/Persistence/Database/sqlite_file_upkeep.h"
#include "agent/ios-core/Persistence/Database/sqlite_statement.h"

namespace qvx {

using namespace event_store;

SendPassReader::SendPassReader(EventStoreConnection& connection,
                               std::shared_ptr<LoggerProtocol> logger)
    : connection_(connection), logger_(std::move(logger)) {}

SendPassReader::~SendPassReader() = default;

// The reader is opened last, once the file has its layout, its columns and the write-ahead log;
// without the log a reader's locks would make the writer's commits fail, so it stays closed.
void SendPassReader::open() {
  std::lock_guard readerGuard(readerLock_);
  if (reader_ != nullptr) return;
  {
    // Held only for this check and released before the second connection opens, which is why the
    // store's handle is tested again further down.
    const auto guard = connection_.lock();
    if (connection_.handle() == nullptr) return;
    SQLiteStatement mode;
    if (mode.prepare(connection_.handle(), "PRAGMA journal_mode") != SQLITE_OK ||
        mode.step() != SQLITE_ROW || mode.columnText(0) != std::string_view("wal")) {
      return;
    }
  }
  sqlite3* handle = nullptr;
  // NOMUTEX turns off SQLite's own locking of this connection, so it may be used only with
  // readerLock_ held, as a ReadLease does.
  if (sqlite3_open_v2(connection_.currentPath().c_str(), &handle,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, kBusyWaitMilliseconds);
    // SQL functions belong to one connection: without this, statements that name unsent(id) would
    // not compile on the reader.
    addUnsentFunction(handle);
    reader_ = handle;
    // With a second connection on the file the store's own can meet a busy lock too, so it gets
    // the same waiting time.
    const auto guard = connection_.lock();
    if (connection_.handle() != nullptr) {
      sqlite3_busy_timeout(connection_.handle(), kBusyWaitMilliseconds);
    }
  } else {
    // SQLite may hand out a handle even when opening fails, and it has to be closed; closing null
    // does nothing. reader_ stays null, so reads fall back to the store's connection.
    sqlite3_close(handle);
  }
}

// Waits for a running read, whose lease holds readerLock_. The kept statements go first, because
// sqlite3_close refuses a connection that still has statements.
void SendPassReader::close() {
  std::lock_guard readerGuard(readerLock_);
  readerStatements_.clear();
  sqlite3_close(reader_);
  reader_ = nullptr;
}

bool SendPassReader::isOpen() {
  std::lock_guard readerGuard(readerLock_);
  return reader_ != nullptr;
}

// The lease holds exactly one lock for as long as it lives: readerLock_ with the reader, or else
// the connection's lock. Its db is null when the store has no connection either, so callers test
// it before reading.
SendPassReader::ReadLease SendPassReader::readConnection() {
  ReadLease lease;
  lease.readerGuard = std::unique_lock(readerLock_);
  if (reader_ != nullptr) {
    lease.db = reader_;
    return lease;
  }
  // Released first, so that a read on the store's connection does not keep readerLock_ while it
  // waits for the writer.
  lease.readerGuard.unlock();
  lease.guard = connection_.lock();
  lease.db = connection_.handle();
  return lease;
}

// On the reader, statements are kept by their SQL text, so values belong in bindings and not in
// the text. On the store's connection the statement is compiled into `local`, which the caller
// must keep alive as long as the answer. The reference is good only while the lease is held, since
// close() drops the kept statements.
SQLiteStatement& SendPassReader::readStatement(const ReadLease& lease, const std::string& sql,
                                               std::optional<SQLiteStatement>& local) {
  if (lease.db != nullptr && lease.db == reader_ && lease.readerGuard.owns_lock()) {
    auto found = readerStatements_.find(sql);
    if (found == readerStatements_.end()) {
      auto statement = std::make_unique<SQLiteStatement>();
      connection_.prepare(lease.db, sql, *statement);
      found = readerStatements_.emplace(sql, std::move(statement)).first;
    }
    return *found->second;
  }
  local.emplace();
  connection_.prepare(lease.db, sql, *local);
  return *local;
}

// MARK: - Reading and deleting

std::vector<BeaconEvent> SendPassReader::getAllEvents(bool sortedByPriority) {
  // Rows of one dispatch type come in the order they were stored.
  return readEvents(
      std::string(kSelect) + "\nWHERE unsent(id)" + (sortedByPriority ? kPassOrder : ""), nullptr);
}

// MARK: - Deletes of sent batches

namespace {

// Runs inside a statement's step, while the reading thread already holds its lease; isUnsent may
// therefore take sendingLock_ but never readerLock_.
void unsentFunction(sqlite3_context* context, int, sqlite3_value** values) {
  auto* reader = static_cast<SendPassReader*>(sqlite3_user_data(context));
  sqlite3_result_int(context, reader->isUnsent(sqlite3_value_int64(values[0])) ? 1 : 0);
}

}  // namespace

bool SendPassReader::isUnsent(std::int64_t id) {
  // Without a held batch a scan pays one atomic load per row and no lock.
  if (!anySending_.load(std::memory_order_acquire)) return true;
  std::lock_guard guard(sendingLock_);
  for (const std::vector<std::int64_t>& batch : sending_) {
    // Needs the ascending order holdBack ensures. With a batch of 3, 5 and 9 held, id 5 answers
    // false and id 6 goes on to the next batch.
    if (std::binary_search(batch.begin(), batch.end(), id)) return false;
  }
  return true;
}

void SendPassReader::addUnsentFunction(sqlite3* db) {
  // Not declared deterministic, because the answer for an id changes as batches come and go.
  // SQLite keeps `this` as a plain pointer, so the reader must outlive the connection's use of the
  // function.
  sqlite3_create_function_v2(db, "unsent", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, this,
                             &unsentFunction, nullptr, nullptr, nullptr);
}

// Must come before the batch's delete is queued, so that no later read picks the rows up again.
// The answer is a position in the list that other batches' inserts and erasures leave intact, so
// batches can be released in any order, each once.
SendPassReader::HeldBatch SendPassReader::holdBack(std::vector<std::int64_t> ids) {
  // A batch comes in the order of its pass, which is the order of its ids.
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  std::lock_guard guard(sendingLock_);
  const HeldBatch batch = sending_.insert(sending_.end(), std::move(ids));
  // Set after the insert and under the lock: a read that sees true then finds the batch in the
  // list.
  anySending_.store(true, std::memory_order_release);
  return batch;
}

void SendPassReader::letShow(HeldBatch batch) {
  // Waits for a read in progress on the reader. Its snapshot may date from before the delete
  // committed, and showing the ids midway would let it return rows already sent. Reads on the
  // store's connection need no such wait, as the delete runs under that connection's lock.
  std::lock_guard readerGuard(readerLock_);
  std::lock_guard guard(sendingLock_);
  sending_.erase(batch);
  // Stays true while other batches are still held.
  anySending_.store(!sending_.empty(), std::memory_order_release);
}

std::vector<BeaconEvent> SendPassReader::readEvents(
    const std::string& sql, const std::function<void(SQLiteStatement&)>& bind) {
  const ReadLease lease = readConnection();
  if (lease.db == nullptr) {
    logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                     "No active database connection to fetch events");
    throw SQLiteManagerError(connection_.noDatabaseMessage());
  }
  sqlite3* db = lease.db;
  std::optional<SQLiteStatement> local;
  SQLiteStatement& select = readStatement(lease, sql, local);
  // Declared after the lease, so the reset happens with the lock still held, also when an
  // exception leaves the loop. A kept statement left in the middle of its rows would hold on to an
  // old snapshot of the database.
  const ResetAfterUse resetAfterRead{select};
  if (bind) bind(select);
  std::vector<BeaconEvent> events;
  int code = SQLITE_OK;
  while ((code = select.step()) == SQLITE_ROW) {
    // A null in any of the six columns used below skips that row with a warning; the read goes on.
    bool missing = false;
    for (int column = 0; column < 6; ++column) {
      missing = missing || select.columnIsNull(column);
    }
    if (missing) {
      logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                       "Skipping read of event due to missing data");
      continue;
    }
    const auto text = [&](int column) { return std::string(select.columnText(column)); };
    const std::string json = text(5);
    // Text that does not parse as JSON still yields an event, with empty attributes.
    events.emplace_back(select.columnInt64(0), platform::Date(select.columnDouble(1)), text(2),
                        text(3), dispatchTypeOfCode(select.columnInt(4)),
                        EventJson::fromJson(json, nullptr).value_or(platform::ValueDict()));
  }
  // A read cut short is a failure, not the end of the rows.
  if (code != SQLITE_DONE) throw SQLiteManagerError(connection_.readFailure(db));
  return events;
}

// Unlike readEvents, hands on the stored JSON as text and tests no column for null: the pass's
// queries leave out rows with missing data through (flags & 2) = 0. The int beside each row is the
// raw dispatch code, which the cursor of EventSendPass needs. `bind` must not be empty.
std::vector<std::pair<int, PayloadRows::Row>> SendPassReader::readRows(
    const std::string& sql, const std::function<void(SQLiteStatement&)>& bind) {
  const ReadLease lease = readConnection();
  if (lease.db == nullptr) throw SQLiteManagerError(connection_.noDatabaseMessage());
  sqlite3* db = lease.db;
  std::optional<SQLiteStatement> local;
  SQLiteStatement& select = readStatement(lease, sql, local);
  const ResetAfterUse resetAfterRead{select};
  bind(select);
  std::vector<std::pair<int, PayloadRows::Row>> rows;
  int code = SQLITE_OK;
  while ((code = select.step()) == SQLITE_ROW) {
    const auto text = [&](int column) { return std::string(select.columnText(column)); };
    PayloadRows::Row row{
        BeaconEvent(select.columnInt64(0), platform::Date(select.columnDouble(1)), text(2), text(3),
                    dispatchTypeOfCode(select.columnInt(4)), platform::ValueDict()),
        text(5), (select.columnInt(6) & kRewritten) != 0};
    // Only a rewritten row is parsed here; the others carry their text and empty attributes.
    if (row.rewritten) {
      row.event.mutableAttributes() =
          EventJson::fromJson(row.text, nullptr).value_or(platform::ValueDict());
    }
    rows.emplace_back(select.columnInt(4), std::move(row));
  }
  if (code != SQLITE_DONE) throw SQLiteManagerError(connection_.readFailure(db));
  return rows;
}

// Answers null without a usable connection. The pass works through this reader and `upkeep`, so it
// must not outlive them.
std::unique_ptr<EventSendPass> SendPassReader::beginSendPass(EventFileUpkeep& upkeep) {
  std::int64_t lastId = 0;
  std::int64_t unreadable = 0;
  const auto survey = [&](sqlite3* db) {
    SQLiteStatement last;
    connection_.prepare(db, "SELECT MAX(id) FROM Events", last);
    // On an empty table MAX(id) is a row holding null, read as 0, so the pass finds nothing.
    if (last.step() == SQLITE_ROW) lastId = last.columnInt64(0);
    SQLiteStatement missing;
    // INDEXED BY makes compiling fail when the index cannot serve the query, so the condition and
    // the index have to change together.
    connection_.prepare(
        db,
        "SELECT COUNT(*) FROM Events INDEXED BY EventsAttention WHERE flags IS NOT 0 AND "
        "(flags & 2) != 0 AND id <= ?",
        missing);
    missing.bindInt64(1, lastId);
    if (missing.step() == SQLITE_ROW) unreadable = missing.columnInt64(0);
  };
  // Rows written by another connection, or before an upgrade, are described first, on the
  // store's own connection; without any, the pass begins on the reader and does not wait for
  // the writer or for the delete of a sent batch.
  bool undescribed = false;
  {
    // The block ends the lease before lockBeforeTheWriter below: on the fallback path the lease
    // itself holds the connection's lock.
    const ReadLease lease = readConnection();
    sqlite3* db = lease.db;
    if (db == nullptr || !connection_.passReady()) return nullptr;
    SQLiteStatement check;
    connection_.prepare(db, std::string("SELECT 1 FROM Events WHERE ") + kUndescribed + " LIMIT 1",
                        check);
    undescribed = check.step() == SQLITE_ROW;
    if (!undescribed) survey(db);
  }
  if (undescribed) {
    const auto guard = connection_.lockBeforeTheWriter();
    sqlite3* const db = connection_.handle();
    // No lock was held between the two blocks, so the connection may have closed since the first
    // test.
    if (db == nullptr || !connection_.passReady()) return nullptr;
    connection_.describeRows(db);
    // Surveyed after describing and under the same lock, so the count includes rows that have just
    // got their flags.
    survey(db);
  }
  for (std::int64_t i = 0; i < unreadable; ++i) {
    logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                     "Skipping read of event due to missing data");
  }
  return std::make_unique<EventSendPass>(*this, upkeep, lastId);
}

// MARK: - Send pass

namespace {

// Leaves out the rows of sent batches whose delete has not committed yet.
constexpr const char* kUnsent = " AND unsent(id)";

// The stored codes that read as the dispatch type.
std::string codesOf(DispatchType type) {
  switch (type) {
    case DispatchType::instant:
      return "dispatchType = 2";
    case DispatchType::priority:
      return "dispatchType = 1";
    case DispatchType::normal:
      break;
  }
  // Any other code reads as normal, for example 0 or 7, so one type can span several codes.
  return "dispatchType NOT IN (1, 2)";
}

}  // namespace

// The bound is exclusive: with 1000 given, a start time of 999 is outdated and 1000 is kept.
std::vector<BeaconEvent> EventSendPass::outdatedEvents(std::int64_t oldestKeptStartTime) {
  return reader_.readEvents(
      std::string(kSelect) +
          " INDEXED BY EventsStartTime\nWHERE startTime < ? AND (flags & 2) = 0 AND id <= ?" +
          kUnsent + kPassOrder,
      [&](SQLiteStatement& s) {
        s.bindInt64(1, oldestKeptStartTime);
        s.bindInt64(2, lastId_);
      });
}

// Uses the same condition as outdatedEvents. Rows stored after the pass began stay for a later
// one, and rows of a held batch are left to their own delete.
void EventSendPass::removeOutdated(std::int64_t oldestKeptStartTime) {
  upkeep_.runDelete(std::string("DELETE\nFROM Events\nWHERE startTime < ? AND (flags & 2) = 0 "
                                "AND id <= ?") +
                        kUnsent,
                    [&](SQLiteStatement& s) {
                      s.bindInt64(1, oldestKeptStartTime);
                      s.bindInt64(2, lastId_);
                    });
  upkeep_.clearDatabaseDiskSpace();
}

// (flags & 3) = 1 asks for bit 1 set and bit 2 clear: flags of 1 or 5 match, 3 does not.
std::vector<BeaconEvent> EventSendPass::unenrichedEvents() {
  return reader_.readEvents(
      std::string(kSelect) +
          " INDEXED BY EventsAttention\nWHERE flags IS NOT 0 AND (flags & 3) = 1 AND id <= ?" +
          kUnsent + kPassOrder,
      [&](SQLiteStatement& s) { s.bindInt64(1, lastId_); });
}

std::vector<BeaconEvent> EventSendPass::allEvents() {
  return reader_.readEvents(
      std::string(kSelect) + "\nWHERE (flags & 2) = 0 AND id <= ?" + kUnsent + kPassOrder,
      [&](SQLiteStatement& s) { s.bindInt64(1, lastId_); });
}

// Tries instant, then priority, then normal, and remembers the first type that has a row, so the
// whole pass keeps to one type. Finding nothing is not remembered; the next call looks again.
std::optional<DispatchType> EventSendPass::beaconType() {
  if (beaconType_) return beaconType_;
  for (const DispatchType type :
       {DispatchType::instant, DispatchType::priority, DispatchType::normal}) {
    const auto rows =
        reader_.readRows(std::string(kSelectRows) + "\nWHERE " + codesOf(type) +
                             " AND (flags & 2) = 0 AND id <= ?" + kUnsent + kPassOrder + " LIMIT 1",
                         [&](SQLiteStatement& s) { s.bindInt64(1, lastId_); });
    if (!rows.empty()) return beaconType_ = type;
  }
  return std::nullopt;
}

// Answers the next rows in pass order and moves the cursor to the last of them. Rows passed over
// because their text does not fit end up behind the cursor once a later row is returned: with room
// for 100, a row of length 300 is skipped for a following one of 50. They stay in the store for
// another pass.
std::vector<PayloadRows::Row> EventSendPass::next(std::int64_t spaceLeft,
                                                  std::int64_t maxEventSize) {
  const auto type = beaconType();
  if (!type) return {};
  const std::string filter =
      "\nWHERE " + codesOf(*type) + " AND (flags & 2) = 0 AND id <= ?" + kUnsent;
  // Codes descend and ids ascend within a code, so comparing ids alone would lose rows: after code
  // 3 with id 40 comes code 3 with id 41, and later perhaps code 0 with id 7.
  constexpr const char* kAfter = " AND (dispatchType < ? OR (dispatchType = ? AND id > ?))";
  const std::string limit =
      std::string(kPassOrder) + " LIMIT " + std::to_string(kEventRoadLimits.rowsPerSendStep);
  // Fills parameters 1 to 4; a query that adds its own conditions numbers them from 5.
  const auto bindAfter = [&](SQLiteStatement& s) {
    s.bindInt64(1, lastId_);
    s.bindInt(2, afterCode_);
    s.bindInt(3, afterCode_);
    s.bindInt64(4, afterId_);
  };
  std::vector<std::pair<int, Row>> rows;
  if (!started_) {
    // The first step ignores `spaceLeft`, and there is no cursor to bind yet.
    rows = reader_.readRows(kSelectRows + filter + limit,
                            [&](SQLiteStatement& s) { s.bindInt64(1, lastId_); });
  } else if (reader_.shortestTextFits(spaceLeft)) {
    rows = reader_.readRows(
        kSelectRows + filter + kAfter +
            " AND ((flags & 4) != 0 OR textLength + 1 <= ? OR textLength >= ?)" + limit,
        [&](SQLiteStatement& s) {
          bindAfter(s);
          s.bindInt64(5, spaceLeft);
          s.bindInt64(6, maxEventSize);
        });
  } else {
    // No stored text fits the room left: only rewritten rows and rows over the event limit can
    // still come, each found by its own index instead of by walking the rest of the backlog.
    auto rewritten =
        reader_.readRows(kSelectRowColumns + std::string(" INDEXED BY EventsAttention") + filter +
                             kAfter + " AND flags IS NOT 0 AND (flags & 4) != 0" + limit,
                         bindAfter);
    // (flags & 4) = 0 keeps a rewritten row that is also oversized from appearing in both lists.
    auto oversized =
        reader_.readRows(kSelectRowColumns + std::string(" INDEXED BY EventsLength") + filter +
                             kAfter + " AND textLength >= ? AND (flags & 4) = 0" + limit,
                         [&](SQLiteStatement& s) {
                           bindAfter(s);
                           s.bindInt64(5, maxEventSize);
                         });
    // Both in the order of the pass; merged, the first of them.
    const auto before = [](const std::pair<int, Row>& a, const std::pair<int, Row>& b) {
      // Has to match the order of both queries, since std::merge expects its inputs sorted by it.
      return a.first != b.first ? a.first > b.first : *a.second.event.id() < *b.second.event.id();
    };
    rows.reserve(rewritten.size() + oversized.size());
    std::merge(std::make_move_iterator(rewritten.begin()), std::make_move_iterator(rewritten.end()),
               std::make_move_iterator(oversized.begin()), std::make_move_iterator(oversized.end()),
               std::back_inserter(rows), before);
    // Each query may fill the limit by itself, so up to twice as many rows can meet here. Those
    // cut off are read again by the next step, because the cursor follows only the rows returned.
    if (rows.size() > static_cast<std::size_t>(kEventRoadLimits.rowsPerSendStep)) {
      rows.erase(rows.begin() + kEventRoadLimits.rowsPerSendStep, rows.end());
    }
  }
  // Set only once the reads have succeeded: after an exception the cursor is unchanged and the
  // step can be repeated.
  started_ = true;
  std::vector<Row> result;
  result.reserve(rows.size());
  for (auto& [code, row] : rows) {
    afterCode_ = code;
    // Taken before the row is moved out below.
    afterId_ = *row.event.id();
    result.push_back(std::move(row));
  }
  return result;
}

// Looks at unsent rows of every type, also those stored after the pass began, so true is only a
// hint that something may fit, while false rules it out.
bool SendPassReader::shortestTextFits(std::int64_t spaceLeft) {
  const ReadLease lease = readConnection();
  if (lease.db == nullptr) throw SQLiteManagerError(connection_.noDatabaseMessage());
  // Never destroyed: a send pass may still run on the store's queue while the process exits.
  static const auto& kShortest = *new const std::string(
      "SELECT textLength FROM Events INDEXED BY EventsLength WHERE textLength IS NOT NULL AND "
      "unsent(id) ORDER BY textLength LIMIT 1");
  std::optional<SQLiteStatement> local;
  SQLiteStatement& shortest = readStatement(lease, kShortest, local);
  const ResetAfterUse resetAfterRead{shortest};
  // No row with a known length counts as nothing fitting, which sends next() to its two index
  // lookups.
  if (shortest.step() != SQLITE_ROW) return false;
  // The same test as textLength + 1 <= spaceLeft in next(): with 100 left, 99 fits and 100 does
  // not.
  return shortest.columnInt64(0) < spaceLeft;
}

}  // namespace qvx
