#include "agent/ios-core/Persistence/Database/sqlite_manager.h"

#include <sqlite3.h>

#include <algorithm>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Persistence/Database/event_store_sql.h"
#include "agent/ios-core/Persistence/Database/sqlite_statement.h"

// The event store's file upkeep: the copy of the write-ahead log into the file, the deletes that
// keep the store within its limits (size, age, clean-ups), and giving freed space back.

namespace qvx {

using namespace event_store;

// Opened once the reader is: the file is in write-ahead-log mode.
void SQLiteManager::openCheckpointer() {
  {
    std::lock_guard readerGuard(readerLock_);
    if (reader_ == nullptr) return;
  }
  std::lock_guard guard(dbLock_);
  std::lock_guard checkpointGuard(checkpointLock_);
  if (db_ == nullptr || checkpointer_ != nullptr) return;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(currentPath().c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    return;
  }
  sqlite3_busy_timeout(handle, kBusyWaitMilliseconds);
  checkpointer_ = handle;
  checkpointerSynchronous_ = false;
  sqlite3_wal_hook(db_, &SQLiteManager::logCommitted, this);
}

// The store's own connection copies the log again, then a copy still asked for runs before the
// connection goes.
void SQLiteManager::closeCheckpointer() {
  {
    std::lock_guard guard(dbLock_);
    if (db_ != nullptr) sqlite3_wal_autocheckpoint(db_, kLogPagesBeforeCopy);
  }
  checkpointQueue_->sync([] {});
  std::lock_guard checkpointGuard(checkpointLock_);
  sqlite3_close(checkpointer_);
  checkpointer_ = nullptr;
}

int SQLiteManager::logCommitted(void* context, sqlite3*, const char*, int pages) {
  auto* manager = static_cast<SQLiteManager*>(context);
  if (pages >= kLogPagesBeforeCopy && !manager->checkpointAsked_.exchange(true)) {
    manager->checkpointQueue_->async([manager] { manager->copyLogIntoFile(); });
  }
  return SQLITE_OK;
}

// A passive copy: it neither waits for nor holds up the writer and the reader; what it could not
// copy (pages a reader still needs, or written meanwhile) the next copy takes.
void SQLiteManager::copyLogIntoFile() {
  {
    std::lock_guard guard(checkpointLock_);
    if (checkpointer_ != nullptr) {
      // The setting reads the schema, so it waits for the first copy: until then the store's
      // files are only those of its own connections.
      if (!checkpointerSynchronous_) {
        checkpointerSynchronous_ = sqlite3_exec(checkpointer_, "PRAGMA synchronous=NORMAL",
                                                nullptr, nullptr, nullptr) == SQLITE_OK;
      }
      sqlite3_wal_checkpoint_v2(checkpointer_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                nullptr);
    }
    checkpointAsked_ = false;
  }
  checkpointDone_.notify_all();
}

// An asked copy is one the log passed its limit for and that has not run yet.
void SQLiteManager::waitForLogCopy() {
  if (!checkpointAsked_.load(std::memory_order_acquire)) return;
  std::unique_lock guard(checkpointLock_);
  checkpointDone_.wait(guard, [this] { return !checkpointAsked_; });
}

// Called with `dbLock_` held: copies the whole log into the file and cuts it to nothing. A copy
// on the checkpoint queue would make it fail at once, so none runs meanwhile.
bool SQLiteManager::emptyLog() {
  std::lock_guard checkpointGuard(checkpointLock_);
  return db_ != nullptr &&
         sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) ==
             SQLITE_OK;
}

std::int64_t SQLiteManager::runDelete(const std::string& sql,
                                      const std::function<void(Statement&)>& bind) {
  {
    std::lock_guard guard(dbLock_);
    if (db_ == nullptr) throw SQLiteManagerError(noDatabaseMessage());
    Statement statement;
    prepare(db_, sql, statement);
    if (bind) bind(statement);
    if (statement.step() != SQLITE_DONE) {
      throw SQLiteManagerError("Failed to execute removal statement due to " +
                               databaseErrorMessage(db_));
    }
    return sqlite3_changes(db_);
  }
}

// The deletes of sent batches give their pages back once they leave the store empty. While a
// backlog drains, new events take up the freed pages, so the file does not grow; and a VACUUM of
// an empty table rewrites next to nothing, where moving the remaining rows forward after every
// batch cost as much as the delete itself. The size monitor gives back the free pages of a store
// that never empties once the file passes its limit. Emptying the log afterwards makes the file
// on disk shrink.
void SQLiteManager::giveSpaceBack() {
  const auto empty = [&] {
    if (db_ == nullptr) throw SQLiteManagerError(noDatabaseMessage());
    return !passReady_ || integerValue("SELECT EXISTS (SELECT 1 FROM Events)") == 0;
  };
  {
    std::lock_guard guard(dbLock_);
    if (!empty()) return;
  }
  // Emptying the log waits for no reader: no read of the send side runs meanwhile.
  std::lock_guard readerGuard(readerLock_);
  std::lock_guard guard(dbLock_);
  if (!empty()) return;
  if (sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK || !emptyLog()) {
    throw SQLiteManagerError("Could not clear database space due to " + databaseErrorMessage(db_));
  }
}

// The freed pages leave the file only when the log is emptied; the file then ends at its
// compacted size.
void SQLiteManager::clearDatabaseDiskSpace() { releaseFreeSpace(); }

// MARK: - Size monitor

namespace {

constexpr const char* kDeleteOldest =
    "DELETE\nFROM Events\nWHERE id IN\n    (SELECT id\n     FROM Events\n     ORDER BY "
    "timestamp ASC\n     LIMIT ?)";
// Bytes an incremental vacuum hands back between two emptyings of the write-ahead log: the log
// never holds more than this in moved pages.
constexpr std::int64_t kIncrementalVacuumBytes = 4 << 20;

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

std::int64_t SQLiteManager::integerValue(const char* sql) {
  Statement statement;
  if (statement.prepare(db_, sql) != SQLITE_OK || statement.step() != SQLITE_ROW) {
    throw SQLiteManagerError("Could not prepare SQL statement due to " + databaseErrorMessage(db_));
  }
  return statement.columnInt64(0);
}

std::int64_t SQLiteManager::removeExpired(platform::Date before) {
  return runDelete("DELETE\nFROM Events\nWHERE timestamp < ?",
                   [&](Statement& s) { s.bindDouble(1, before.timeIntervalSince1970()); });
}

std::int64_t SQLiteManager::removeOldestToFit(std::int64_t maxBytes) {
  std::lock_guard guard(dbLock_);
  if (db_ == nullptr) throw SQLiteManagerError(noDatabaseMessage());
  // The pages in use are what the file shrinks to once its free pages are given back.
  const std::int64_t pageSize = integerValue("PRAGMA page_size");
  const std::int64_t usedBytes =
      (integerValue("PRAGMA page_count") - integerValue("PRAGMA freelist_count")) * pageSize;
  const std::int64_t excess = usedBytes - maxBytes;
  if (excess <= 0) return 0;
  const auto prepare = [&](const char* sql, Statement& statement) {
    if (statement.prepare(db_, sql) != SQLITE_OK) {
      throw SQLiteManagerError("Could not prepare SQL statement due to " +
                               databaseErrorMessage(db_));
    }
  };
  // Oldest first, as the delete takes them; only the ids are sorted, and only the rows that go
  // are read to learn their size.
  Statement oldest;
  Statement row;
  prepare("SELECT id FROM Events ORDER BY timestamp ASC", oldest);
  prepare("SELECT beaconUrl, applicationId, event FROM Events WHERE id = ?", row);
  // Record header and the fixed-size values (timestamp, dispatch type) besides the three texts.
  constexpr std::int64_t kFixedPayload = 24;
  std::int64_t count = 0;
  std::int64_t freed = 0;
  // A little beyond the excess, for the pages of the tree above the leaves.
  const std::int64_t target = excess + excess / 64;
  while (freed < target && oldest.step() == SQLITE_ROW) {
    row.bindInt64(1, oldest.columnInt64(0));
    std::int64_t payload = kFixedPayload;
    if (row.step() == SQLITE_ROW) {
      for (int column = 0; column < 3; ++column) payload += row.columnBytes(column);
    }
    row.reset();
    freed += storedRowBytes(payload, pageSize);
    ++count;
  }
  if (count == 0) return 0;
  Statement remove;
  prepare(kDeleteOldest, remove);
  remove.bindInt64(1, count);
  if (remove.step() != SQLITE_DONE) {
    throw SQLiteManagerError("Failed to execute removal statement due to " +
                             databaseErrorMessage(db_));
  }
  return sqlite3_changes(db_);
}

// An incremental vacuum moves pages from the end of the file into the free ones and cuts the file
// there; it goes in slices, each followed by emptying the log, so that neither the log nor the
// time the connection is held grows with the space given back. A file without that bookkeeping
// is rewritten whole by VACUUM. Either way the log is emptied at the end, so the file on disk is
// the whole database.
void SQLiteManager::releaseFreeSpace() {
  std::unique_lock guard(dbLock_);
  const auto run = [&](const std::string& sql) {
    if (db_ == nullptr) throw SQLiteManagerError(noDatabaseMessage());
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw SQLiteManagerError("Could not clear database space due to " +
                               databaseErrorMessage(db_));
    }
  };
  const auto freePages = [&] {
    if (db_ == nullptr) throw SQLiteManagerError(noDatabaseMessage());
    return integerValue("PRAGMA freelist_count");
  };
  const auto emptyTheLog = [&] {
    if (!emptyLog()) {
      throw SQLiteManagerError(db_ == nullptr ? noDatabaseMessage()
                                              : "Could not clear database space due to " +
                                                    databaseErrorMessage(db_));
    }
  };
  std::int64_t unused = freePages();
  if (unused > 0 && integerValue("PRAGMA auto_vacuum") == kIncrementalAutoVacuum) {
    const std::int64_t slice =
        std::max<std::int64_t>(1, kIncrementalVacuumBytes / integerValue("PRAGMA page_size"));
    while (unused > 0) {
      run("PRAGMA incremental_vacuum(" + std::to_string(slice) + ")");
      emptyTheLog();
      // Writers may go on between two slices.
      guard.unlock();
      guard.lock();
      const std::int64_t left = freePages();
      if (left >= unused) break;
      unused = left;
    }
  } else if (unused > 0) {
    run("VACUUM");
  }
  emptyTheLog();
}

void SQLiteManager::removeAllWhere(const std::string& beaconUrl) {
  runDelete("DELETE\nFROM Events\nWHERE beaconUrl = ?",
            [&](Statement& s) { s.bindCString(1, beaconUrl.c_str()); });
  clearDatabaseDiskSpace();
}

void SQLiteManager::removeAllWhereNot(const std::string& beaconUrl) {
  runDelete("DELETE\nFROM Events\nWHERE beaconUrl != ?",
            [&](Statement& s) { s.bindCString(1, beaconUrl.c_str()); });
  clearDatabaseDiskSpace();
}

void SQLiteManager::removeAllWhereNotApplicationId(const std::string& applicationId) {
  runDelete("DELETE\nFROM Events\nWHERE applicationId != ?",
            [&](Statement& s) { s.bindCString(1, applicationId.c_str()); });
  clearDatabaseDiskSpace();
}

void SQLiteManager::remove(const std::vector<BeaconEvent>& events) {
  std::vector<std::int64_t> ids;
  for (const BeaconEvent& event : events) {
    if (event.id()) ids.push_back(*event.id());
  }
  removeIds(ids);
}

void SQLiteManager::removeIds(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) throw SQLiteManagerError("No valid events found to remove");
  {
    // A batch goes in one transaction: one commit, whatever its number of statements, and a
    // failed statement leaves every row of the batch stored.
    const auto guard = lockBeforeTheWriter();
    if (db_ == nullptr) throw SQLiteManagerError(noDatabaseMessage());
    const bool inTransaction = ids.size() > kIdsPerStatement &&
                               sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    try {
      std::optional<Statement> statement;
      for (std::size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
        const std::size_t count = std::min(kIdsPerStatement, ids.size() - start);
        // Full chunks share one statement; the last, shorter one has its own.
        if (!statement || count < kIdsPerStatement) {
          std::string sql = "DELETE\nFROM Events\nWHERE id IN (";
          for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ", ?";
          sql += ")";
          statement.emplace();
          prepare(db_, sql, *statement);
        }
        for (std::size_t i = 0; i < count; ++i) {
          statement->bindInt64(static_cast<int>(i + 1), ids[start + i]);
        }
        if (statement->step() != SQLITE_DONE) {
          throw SQLiteManagerError("Failed to execute removal statement due to " +
                                   databaseErrorMessage(db_));
        }
        statement->reset();
      }
      if (inTransaction && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        throw SQLiteManagerError("Failed to execute removal statement due to " +
                                 databaseErrorMessage(db_));
      }
    } catch (const SQLiteManagerError&) {
      if (inTransaction) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  giveSpaceBack();
}

std::int64_t SQLiteManager::removeOldest(std::int64_t count) {
  const std::int64_t removed =
      runDelete(kDeleteOldest, [&](Statement& s) { s.bindInt64(1, count); });
  clearDatabaseDiskSpace();
  return removed;
}

void SQLiteManager::removeOldest() { removeOldest(1); }

void SQLiteManager::removeAll(platform::Date before) {
  removeExpired(before);
  clearDatabaseDiskSpace();
}

void SQLiteManager::removeAll() {
  runDelete("DELETE\nFROM Events", nullptr);
  clearDatabaseDiskSpace();
}

}  // namespace qvx
