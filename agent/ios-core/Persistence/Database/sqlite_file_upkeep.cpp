#include "agent/ios-core/Persistence/Database/sqlite_file_upkeep.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Persistence/Database/event_store_sql.h"
#include "agent/ios-core/Persistence/Database/sqlite_send_pass.h"
#include "agent/ios-core/Persistence/Database/sqlite_statement.h"

namespace qvx {

using namespace event_store;

namespace {

std::string clearFailure(const EventStoreConnection& connection) {
  return "Could not clear database space due to " +
         connection.databaseErrorMessage(connection.handle());
}

}  // namespace

EventFileUpkeep::EventFileUpkeep(EventStoreConnection& connection, SendPassReader& reader)
    : connection_(connection),
      reader_(reader),
      checkpointQueue_(platform::DispatchQueue::make("com.quorvane.eventstore.checkpoint.queue")) {}

EventFileUpkeep::~EventFileUpkeep() = default;

void EventFileUpkeep::finalizeStatements() {
  deleteChunk_.reset();
}

// Opened once the reader is: the file is in write-ahead-log mode.
void EventFileUpkeep::openCheckpointer() {
  if (!reader_.isOpen()) return;
  const auto guard = connection_.lock();
  std::lock_guard checkpointGuard(checkpointLock_);
  if (connection_.handle() == nullptr || checkpointer_ != nullptr) return;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(connection_.currentPath().c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return;
  }
  sqlite3_busy_timeout(handle, kBusyWaitMilliseconds);
  checkpointer_ = handle;
  checkpointerSynchronous_ = false;
  sqlite3_wal_hook(connection_.handle(), &EventFileUpkeep::logCommitted, this);
}

// The store's own connection copies the log again, then a copy still asked for runs before the
// connection goes.
void EventFileUpkeep::closeCheckpointer() {
  {
    const auto guard = connection_.lock();
    if (connection_.handle() != nullptr) {
      sqlite3_wal_autocheckpoint(connection_.handle(), kLogPagesBeforeCopy);
    }
  }
  checkpointQueue_->sync([] {});
  std::lock_guard checkpointGuard(checkpointLock_);
  sqlite3_close(checkpointer_);
  checkpointer_ = nullptr;
}

// kStepBytes of the file's layout (a file of an earlier build, with smaller pages, is copied
// sooner): a writer's commit after a step finds the log at least that full, and its copy takes
// the step's pages with it.
int EventFileUpkeep::upkeepLogPages() {
  return static_cast<int>(kStepBytes / kPageSize);
}

int EventFileUpkeep::logCommitted(void* context, sqlite3*, const char*, int pages) {
  auto* upkeep = static_cast<EventFileUpkeep*>(context);
  upkeep->logPages_.store(pages);
  const int most = upkeep->upkeepRunning_.load() > 0 ? upkeepLogPages() : kLogPagesBeforeCopy;
  if (pages >= most) {
    if (!upkeep->checkpointAsked_.exchange(true)) {
      upkeep->checkpointQueue_->async([upkeep] { upkeep->copyLogIntoFile(); });
    }
    return SQLITE_OK;
  }
  // The store's own connection commits one at a time (under its lock); the log started over when
  // it holds fewer pages than at the last sync asked for.
  int synced = upkeep->logPagesSynced_.load(std::memory_order_relaxed);
  if (pages < synced) synced = 0;
  if (pages >= synced + kLogPagesPerEarlySync && !upkeep->earlySyncAsked_.exchange(true)) {
    synced = pages;
    upkeep->checkpointQueue_->async([upkeep] { upkeep->syncLogEarly(); });
  }
  upkeep->logPagesSynced_.store(synced, std::memory_order_relaxed);
  return SQLITE_OK;
}

// A passive copy: it neither waits for nor holds up the writer and the reader; what it could not
// copy (pages a reader still needs, or written meanwhile) the next copy takes.
void EventFileUpkeep::copyLogIntoFile() {
  {
    std::lock_guard guard(checkpointLock_);
    if (checkpointer_ != nullptr) {
      // The setting reads the schema, so it waits for the first copy: until then the store's
      // files are only those of its own connections.
      if (!checkpointerSynchronous_) {
        checkpointerSynchronous_ = sqlite3_exec(checkpointer_, "PRAGMA synchronous=NORMAL", nullptr,
                                                nullptr, nullptr) == SQLITE_OK;
      }
      sqlite3_wal_checkpoint_v2(checkpointer_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                nullptr);
    }
    checkpointAsked_ = false;
  }
  checkpointDone_.notify_all();
}

// A copy first waits for the disk to hold the whole log, and the writer waits for the copy. Synced
// on the way, through the copier's own handle of the log (open once it has copied), the log is
// mostly on the disk when the copy comes, and the disk writes it while the writer goes on.
void EventFileUpkeep::syncLogEarly() {
  std::lock_guard guard(checkpointLock_);
  earlySyncAsked_ = false;
  if (checkpointer_ == nullptr || !checkpointerSynchronous_) return;
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(checkpointer_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) !=
          SQLITE_OK ||
      log == nullptr || log->pMethods == nullptr) {
    return;
  }
  // A failed sync leaves the copy to do it, as it would have done anyway.
  log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
}

// An asked copy is one the log passed its limit for and that has not run yet.
void EventFileUpkeep::waitForLogCopy() {
  if (!checkpointAsked_.load(std::memory_order_acquire)) return;
  std::unique_lock guard(checkpointLock_);
  checkpointDone_.wait(guard, [this] { return !checkpointAsked_; });
}

// Called with the connection's lock held: copies the whole log into the file and cuts it to
// nothing. A copy on the checkpoint queue would make it fail at once, so none runs meanwhile; a
// copy asked for before is done by this one, so a writer waiting for it goes on (the queued copy
// then finds little or nothing to do).
bool EventFileUpkeep::emptyLog() {
  bool emptied = false;
  {
    std::lock_guard checkpointGuard(checkpointLock_);
    sqlite3* const db = connection_.handle();
    emptied = db != nullptr && sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr,
                                            nullptr) == SQLITE_OK;
    if (!emptied) return false;
    logPages_ = 0;
    checkpointAsked_ = false;
  }
  checkpointDone_.notify_all();
  return true;
}

std::int64_t EventFileUpkeep::runDelete(const std::string& sql,
                                        const std::function<void(SQLiteStatement&)>& bind) {
  {
    const auto guard = connection_.lock();
    sqlite3* const db = connection_.handleOrThrow();
    SQLiteStatement statement;
    connection_.prepare(db, sql, statement);
    if (bind) bind(statement);
    if (statement.step() != SQLITE_DONE) {
      throw SQLiteManagerError("Failed to execute removal statement due to " +
                               connection_.databaseErrorMessage(db));
    }
    return sqlite3_changes(db);
  }
}

// The deletes of sent batches give their pages back once they leave the store empty. While a
// backlog drains, new events take up the freed pages, so the file does not grow; and a VACUUM of
// an empty table rewrites next to nothing, where moving the remaining rows forward after every
// batch cost as much as the delete itself. The size monitor gives back the free pages of a store
// that never empties once the file passes its limit. Emptying the log afterwards makes the file
// on disk shrink.
void EventFileUpkeep::giveSpaceBack() {
  const auto empty = [&] {
    connection_.handleOrThrow();
    return !connection_.passReady() ||
           connection_.integerValue("SELECT EXISTS (SELECT 1 FROM Events)") == 0;
  };
  {
    const auto guard = connection_.lock();
    if (!empty()) return;
  }
  // Emptying the log waits for no reader: no read of the send side runs meanwhile.
  const auto readerGuard = reader_.holdReads();
  const auto guard = connection_.lock();
  if (!empty()) return;
  if (sqlite3_exec(connection_.handle(), "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK ||
      !emptyLog()) {
    throw SQLiteManagerError(clearFailure(connection_));
  }
}

// The freed pages leave the file only when the log is emptied; the file then ends at its
// compacted size.
void EventFileUpkeep::clearDatabaseDiskSpace() {
  releaseFreeSpace();
}

// MARK: - Size monitor

namespace {

constexpr const char* kDeleteOldest =
    "DELETE\nFROM Events\nWHERE id IN\n    (SELECT id\n     FROM Events\n     ORDER BY "
    "timestamp ASC\n     LIMIT ?)";

// The bytes one row takes in the file when its payload (record header and values) has
// `payloadBytes`: its share of a leaf page, whose cells (each with its pointer and its size and
// rowid fields) fill it as far as whole cells fit, and, for a payload too large for one page, the
// overflow pages that hold the rest and are never shared with other rows. How much of a payload
// stays in the leaf follows the file format's rule for table leaves.
std::int64_t storedRowBytes(std::int64_t payloadBytes, std::int64_t pageSize) {
  constexpr std::int64_t kCellOverhead = 2 + 9 + 9 + 4;
  constexpr std::int64_t kLeafHeader = 8;
  const std::int64_t maxLocal = pageSize - 35;
  const std::int64_t minLocal = (pageSize - 12) * 32 / 255 - 23;
  const std::int64_t perOverflowPage = pageSize - 4;
  std::int64_t local = payloadBytes;
  std::int64_t overflowPages = 0;
  if (payloadBytes > maxLocal) {
    local = minLocal + (payloadBytes - minLocal) % perOverflowPage;
    if (local > maxLocal) local = minLocal;
    overflowPages = (payloadBytes - local + perOverflowPage - 1) / perOverflowPage;
  }
  const std::int64_t cellsPerLeaf =
      std::max<std::int64_t>(1, (pageSize - kLeafHeader) / (local + kCellOverhead));
  return (pageSize - kLeafHeader) / cellsPerLeaf + overflowPages * pageSize;
}

}  // namespace

// Read on the store's own connection in steps of at most kEventRoadLimits.rowsPerSendStep rows and
// about kSliceBytes of the file, in the order they were stored, with a waiting writer's turn
// between two steps: no read holds a snapshot while the writer commits, which would keep the log
// from being copied into the file and starting over, and the writer waits for one step at most. A
// log that the writer has filled meanwhile is emptied between two steps. The rows are then ordered
// oldest first here. The text's length comes from its column where the row has one: the texts,
// nearly all of the file, are then not read.
std::vector<EventFileUpkeep::SizedRow> EventFileUpkeep::oldestRows(std::optional<double> before,
                                                                   std::int64_t enoughBytes) {
  // Record header and the fixed-size values (timestamp, dispatch type) besides the three texts.
  constexpr std::int64_t kFixedPayload = 24;
  std::vector<SizedRow> rows;
  std::int64_t pageSize = 0;
  std::int64_t afterId = std::numeric_limits<std::int64_t>::min();
  for (bool more = true; more;) {
    if (logPages_.load() >= upkeepLogPages()) emptyLogForUpkeep();
    std::unique_lock guard = connection_.lock();
    connection_.handleOrThrow();
    if (pageSize == 0) pageSize = connection_.integerValue("PRAGMA page_size");
    SQLiteStatement select;
    connection_.prepare(
        connection_.handle(),
        std::string("SELECT id, timestamp, beaconUrl, applicationId, ") +
            (connection_.passReady() ? "textLength, CASE WHEN textLength IS NULL THEN event END"
                                     : "NULL, event") +
            "\nFROM Events\nWHERE id > ?" + (before ? " AND timestamp < ?" : "") +
            "\nORDER BY id\nLIMIT " + std::to_string(kEventRoadLimits.rowsPerSendStep),
        select);
    select.bindInt64(1, afterId);
    if (before) select.bindDouble(2, *before);
    int read = 0;
    std::int64_t stepBytes = 0;
    more = false;
    while (select.step() == SQLITE_ROW) {
      ++read;
      const std::int64_t text =
          select.columnIsNull(4) ? select.columnBytes(5) : select.columnInt64(4);
      const std::int64_t payload =
          kFixedPayload + select.columnBytes(2) + select.columnBytes(3) + text;
      afterId = select.columnInt64(0);
      // A row without a timestamp counts as the oldest, as SQLite orders NULL first.
      const double timestamp = select.columnIsNull(1) ? -std::numeric_limits<double>::infinity()
                                                      : select.columnDouble(1);
      rows.push_back({afterId, timestamp, storedRowBytes(payload, pageSize)});
      stepBytes += rows.back().bytes;
      if (read == kEventRoadLimits.rowsPerSendStep || stepBytes >= kSliceBytes) {
        more = true;
        break;
      }
    }
    select.finalize();
    const std::uint64_t turn = connection_.writerTurn();
    guard.unlock();
    if (more) connection_.letWritersIn(turn);
  }
  std::sort(rows.begin(), rows.end(), [](const SizedRow& a, const SizedRow& b) {
    return a.timestamp != b.timestamp ? a.timestamp < b.timestamp : a.id < b.id;
  });
  std::int64_t total = 0;
  std::size_t enough = 0;
  while (enough < rows.size() && total < enoughBytes) total += rows[enough++].bytes;
  rows.resize(enough);
  return rows;
}

// Called before the oldest rows are read to make room: copies the log into the file and cuts it
// to nothing. Emptying the log waits for no reader: no read of the send side runs
// meanwhile.
void EventFileUpkeep::emptyLogForUpkeep() {
  const auto readerGuard = reader_.holdReads();
  const auto guard = connection_.lock();
  connection_.handleOrThrow();
  emptyLogOrThrow();
}

std::int64_t EventFileUpkeep::removeExpired(platform::Date before) {
  const UpkeepScope upkeep(*this);
  return deleteInSlices(
      oldestRows(before.timeIntervalSince1970(), std::numeric_limits<std::int64_t>::max()));
}

std::int64_t EventFileUpkeep::removeOldestToFit(std::int64_t maxBytes) {
  const UpkeepScope upkeep(*this);
  emptyLogForUpkeep();
  std::int64_t excess = 0;
  {
    const SendPassReader::ReadLease lease = reader_.readConnection();
    if (lease.db == nullptr) throw SQLiteManagerError(connection_.noDatabaseMessage());
    // The pages in use are what the file shrinks to once its free pages are given back.
    const std::int64_t usedBytes = (connection_.integerValue(lease.db, "PRAGMA page_count") -
                                    connection_.integerValue(lease.db, "PRAGMA freelist_count")) *
                                   connection_.integerValue(lease.db, "PRAGMA page_size");
    excess = usedBytes - maxBytes;
  }
  if (excess <= 0) return 0;
  emptyLogForUpkeep();
  // Oldest first; a little beyond the excess, for the pages of the tree above the leaves.
  return deleteInSlices(oldestRows(std::nullopt, excess + excess / 64));
}

// Under SQLite's secure delete every page a delete frees is overwritten through the log, so one
// large delete would first add its whole size to the files. The rows go in slices of about
// kStepBytes, each its own commit; where the file keeps the bookkeeping, an incremental vacuum
// then moves as many pages from the file's end into the freed ones, so the file shrinks as the
// deletes go on. Every step (a slice's delete, a vacuum) holds the connection on its own and
// begins by emptying the log, which copies the last step's pages and the writer's commits since
// into the file (and lets it shrink after a vacuum); a writer waiting for the connection commits
// once between two steps. So the log holds at most one step's pages and one writer's turn,
// neither the files on disk nor the time the connection is held grow with the rows deleted, and
// a writer waits for one step and one copy of the log at most.
std::int64_t EventFileUpkeep::deleteInSlices(const std::vector<SizedRow>& rows) {
  std::int64_t deleted = 0;
  std::size_t next = 0;
  bool vacuumNext = false;
  while (next < rows.size() || vacuumNext) {
    std::uint64_t turn = 0;
    {
      // Emptying the log waits for no reader: no read of the send side runs meanwhile.
      const auto readerGuard = reader_.holdReads();
      const auto guard = connection_.lock();
      connection_.handleOrThrow();
      emptyLogOrThrow();
      if (vacuumNext) {
        vacuumNext = false;
        const std::int64_t pages =
            std::min(connection_.integerValue("PRAGMA freelist_count"),
                     kStepBytes / connection_.integerValue("PRAGMA page_size") + 1);
        if (pages > 0) runUpkeep("PRAGMA incremental_vacuum(" + std::to_string(pages) + ")");
      } else {
        std::vector<std::int64_t> ids;
        std::int64_t bytes = 0;
        for (; next < rows.size() && (ids.empty() || bytes + rows[next].bytes <= kStepBytes);
             ++next) {
          ids.push_back(rows[next].id);
          bytes += rows[next].bytes;
        }
        deleted += deleteIds(ids);
        vacuumNext = connection_.integerValue("PRAGMA auto_vacuum") == kIncrementalAutoVacuum;
      }
      turn = connection_.writerTurn();
    }
    connection_.letWritersIn(turn);
  }
  // The last step's pages leave the log.
  const auto readerGuard = reader_.holdReads();
  const auto guard = connection_.lock();
  connection_.handleOrThrow();
  emptyLogOrThrow();
  return deleted;
}

void EventFileUpkeep::runUpkeep(const std::string& sql) {
  if (sqlite3_exec(connection_.handleOrThrow(), sql.c_str(), nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    throw SQLiteManagerError(clearFailure(connection_));
  }
}

void EventFileUpkeep::emptyLogOrThrow() {
  if (!emptyLog()) {
    throw SQLiteManagerError(connection_.handle() == nullptr ? connection_.noDatabaseMessage()
                                                             : clearFailure(connection_));
  }
}

// An incremental vacuum moves pages from the end of the file into the free ones and cuts the file
// there; it goes in slices of kStepBytes, each beginning by emptying the log of the last one (as
// the steps of deleteInSlices do), so that neither the log nor the time the connection is held
// grows with the space given back. A file without that bookkeeping is rewritten whole by VACUUM.
// Either way the log is emptied at the end, so the file on disk is the whole database.
void EventFileUpkeep::releaseFreeSpace() {
  const UpkeepScope upkeep(*this);
  const auto freePages = [&] {
    connection_.handleOrThrow();
    return connection_.integerValue("PRAGMA freelist_count");
  };
  std::int64_t unused = 0;
  bool incremental = false;
  {
    const auto guard = connection_.lock();
    unused = freePages();
    incremental =
        unused > 0 && connection_.integerValue("PRAGMA auto_vacuum") == kIncrementalAutoVacuum;
    if (!incremental) {
      if (unused > 0) runUpkeep("VACUUM");
      emptyLogOrThrow();
      return;
    }
  }
  for (;;) {
    std::uint64_t turn = 0;
    {
      const auto guard = connection_.lock();
      connection_.handleOrThrow();
      // The last slice's pages and what a writer added since go first: the file shrinks by the
      // last slice.
      emptyLogOrThrow();
      const std::int64_t slice =
          std::max<std::int64_t>(1, kStepBytes / connection_.integerValue("PRAGMA page_size"));
      runUpkeep("PRAGMA incremental_vacuum(" + std::to_string(slice) + ")");
      const std::int64_t left = freePages();
      if (left == 0 || left >= unused) {
        emptyLogOrThrow();
        return;
      }
      unused = left;
      turn = connection_.writerTurn();
    }
    // Writers may go on between two slices.
    connection_.letWritersIn(turn);
  }
}

void EventFileUpkeep::removeAllWhere(const std::string& beaconUrl) {
  runDelete("DELETE\nFROM Events\nWHERE beaconUrl = ?",
            [&](SQLiteStatement& s) { s.bindCString(1, beaconUrl.c_str()); });
  clearDatabaseDiskSpace();
}

void EventFileUpkeep::removeAllWhereNot(const std::string& beaconUrl) {
  runDelete("DELETE\nFROM Events\nWHERE beaconUrl != ?",
            [&](SQLiteStatement& s) { s.bindCString(1, beaconUrl.c_str()); });
  clearDatabaseDiskSpace();
}

void EventFileUpkeep::removeAllWhereNotApplicationId(const std::string& applicationId) {
  runDelete("DELETE\nFROM Events\nWHERE applicationId != ?",
            [&](SQLiteStatement& s) { s.bindCString(1, applicationId.c_str()); });
  clearDatabaseDiskSpace();
}

void EventFileUpkeep::remove(const std::vector<BeaconEvent>& events) {
  std::vector<std::int64_t> ids;
  for (const BeaconEvent& event : events) {
    if (event.id()) ids.push_back(*event.id());
  }
  removeIds(ids);
}

void EventFileUpkeep::removeIds(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) throw SQLiteManagerError("No valid events found to remove");
  {
    const auto guard = connection_.lockBeforeTheWriter();
    connection_.handleOrThrow();
    deleteIds(ids);
  }
  giveSpaceBack();
}

// A batch goes in one transaction: one commit, whatever its number of statements, and a failed
// statement leaves every row of the batch stored.
std::int64_t EventFileUpkeep::deleteIds(const std::vector<std::int64_t>& ids) {
  sqlite3* const db = connection_.handle();
  const std::size_t perStatement = kEventRoadLimits.idsPerDeleteStatement;
  const bool inTransaction = ids.size() > perStatement &&
                             sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  std::int64_t deleted = 0;
  const auto deleteText = [](std::size_t count) {
    std::string sql = "DELETE\nFROM Events\nWHERE id IN (";
    for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    return sql;
  };
  try {
    std::optional<SQLiteStatement> shortChunk;
    for (std::size_t start = 0; start < ids.size(); start += perStatement) {
      const std::size_t count = std::min(perStatement, ids.size() - start);
      // Full chunks use the kept statement (compiled at its first use); the last, shorter one
      // has its own.
      SQLiteStatement* statement = nullptr;
      if (count == perStatement) {
        if (!deleteChunk_) {
          auto compiled = std::make_unique<SQLiteStatement>();
          connection_.prepare(db, deleteText(count), *compiled);
          deleteChunk_ = std::move(compiled);
        }
        statement = deleteChunk_.get();
      } else {
        shortChunk.emplace();
        connection_.prepare(db, deleteText(count), *shortChunk);
        statement = &*shortChunk;
      }
      // Reset after every step, also a failed one: the kept statement is used again.
      const ResetAfterUse resetAfter{*statement};
      for (std::size_t i = 0; i < count; ++i) {
        statement->bindInt64(static_cast<int>(i + 1), ids[start + i]);
      }
      if (statement->step() != SQLITE_DONE) {
        throw SQLiteManagerError("Failed to execute removal statement due to " +
                                 connection_.databaseErrorMessage(db));
      }
      deleted += sqlite3_changes(db);
    }
    if (inTransaction && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw SQLiteManagerError("Failed to execute removal statement due to " +
                               connection_.databaseErrorMessage(db));
    }
  } catch (const SQLiteManagerError&) {
    if (inTransaction) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return deleted;
}

std::int64_t EventFileUpkeep::removeOldest(std::int64_t count) {
  const std::int64_t removed =
      runDelete(kDeleteOldest, [&](SQLiteStatement& s) { s.bindInt64(1, count); });
  clearDatabaseDiskSpace();
  return removed;
}

void EventFileUpkeep::removeAll(platform::Date before) {
  removeExpired(before);
  clearDatabaseDiskSpace();
}

void EventFileUpkeep::removeAll() {
  runDelete("DELETE\nFROM Events", nullptr);
  clearDatabaseDiskSpace();
}

}  // namespace qvx
