#include "agent/ios-core/Persistence/Database/sqlite_manager.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/spin_wait.h"
#include "platform/foundation/system/file_error.h"
#include "platform/foundation/system/file_handle.h"
#include "platform/foundation/system/file_manager.h"

namespace qvx {

namespace {

constexpr LogCategory kCategory = LogCategory::database;
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS Events\n(id INTEGER PRIMARY KEY AUTOINCREMENT,\ntimestamp REAL,\n"
    "beaconUrl TEXT,\napplicationId TEXT,\ndispatchType Int,\nevent TEXT )";
constexpr const char* kInsert =
    "INSERT INTO Events\n(timestamp,\nbeaconUrl,\napplicationId,\ndispatchType,\nevent)\n"
    "Values(?, ?, ?, ?, ?)";
constexpr const char* kSelect =
    "SELECT id,\ntimestamp,\nbeaconUrl,\napplicationId,\ndispatchType,\nevent\nFROM Events";
// Ids per DELETE statement, well below SQLite's limit of bound parameters.
constexpr std::size_t kIdsPerStatement = 500;
// The leading bytes of a damaged file that are logged (50 hexadecimal digits).
constexpr std::size_t kSampledBytes = 25;

std::string boolText(bool value) { return value ? "true" : "false"; }

DispatchType dispatchTypeOfCode(int code) {
  if (code == 2) return DispatchType::instant;
  if (code == 1) return DispatchType::priority;
  return DispatchType::normal;
}

}  // namespace

std::string hexString(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

std::string hexString(const platform::Bytes& bytes) {
  return hexString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::string> getDatabaseErrorMessage(sqlite3* db) {
  if (db == nullptr) return std::nullopt;
  const char* message = sqlite3_errmsg(db);
  if (message == nullptr) return std::nullopt;
  return std::string(message) + " - Extended Code: " + std::to_string(sqlite3_extended_errcode(db));
}

// MARK: - Files

SQLiteDatabaseFileManager::SQLiteDatabaseFileManager(std::string databasePrefix,
                                                     std::string agentVersion,
                                                     std::optional<std::string> customBaseDirectory)
    : databasePrefix_(std::move(databasePrefix)),
      agentVersion_(std::move(agentVersion)),
      customBaseDirectory_(std::move(customBaseDirectory)) {}

std::string SQLiteDatabaseFileManager::baseDirectory() const {
  std::string base = customBaseDirectory_
                         ? *customBaseDirectory_
                         : platform::FileManager::defaultManager()->temporaryDirectory().path();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

std::string SQLiteDatabaseFileManager::currentDatabasePath() const {
  return baseDirectory() + "/" + databasePrefix_ + agentVersion_ + ".sqlite";
}

// The file and its write-ahead log: committed pages may lie in the log for a while, and a
// compaction writes its copy there before the log is emptied, so both count towards the limit.
std::int64_t SQLiteDatabaseFileManager::currentFileSizeInBytes() const {
  const std::string path = currentDatabasePath();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  std::int64_t size = static_cast<std::int64_t>(info.st_size);
  if (::stat((path + "-wal").c_str(), &info) == 0) size += static_cast<std::int64_t>(info.st_size);
  return size;
}

bool SQLiteDatabaseFileManager::databaseFileExists() const {
  return platform::FileManager::defaultManager()->fileExistsAtPath(currentDatabasePath());
}

std::optional<platform::Bytes> SQLiteDatabaseFileManager::leadingBytes(std::size_t length,
                                                                       std::string* error) const {
  const auto handle = platform::FileHandle::forReadingAtPath(currentDatabasePath());
  if (!handle) {
    *error = "The file \"" + currentDatabasePath() + "\" couldn't be opened.";
    return std::nullopt;
  }
  return handle->readDataOfLength(length);
}

void SQLiteDatabaseFileManager::cleanDatabaseFiles() const {
  const auto& files = platform::FileManager::defaultManager();
  const std::string base = baseDirectory();
  platform::FileError error;
  const auto names = files->contentsOfDirectoryAtPath(base, &error);
  if (!names) throw SQLiteManagerError(error.description());
  for (const std::string& name : *names) {
    if (name.rfind(databasePrefix_, 0) != 0) continue;
    if (!files->removeItemAtPath(base + "/" + name, &error)) {
      throw SQLiteManagerError(error.description());
    }
  }
}

// MARK: - Connection

struct SQLiteManager::Statement {
  sqlite3_stmt* handle = nullptr;
  ~Statement() { sqlite3_finalize(handle); }
};

struct SQLiteManager::PendingRow {
  double timestamp = 0;
  std::string beaconUrl;
  std::string applicationId;
  int dispatchType = 0;
  std::string json;
  // Set by the writer before `done`.
  std::optional<std::int64_t> rowId;
  std::string error;
  // An add whose caller waits for the commit. `finished` is written under `pendingLock_` and may
  // be read without it.
  bool waiter = false;
  std::atomic<bool> finished{false};
  // Reports an add that returned at once; run by the writer after the commit.
  std::function<void(PendingRow&)> done;
};

SQLiteManager::SQLiteManager(FilePersistenceMode mode, SQLiteDatabaseFileManager fileManager,
                             std::shared_ptr<LoggerProtocol> logger,
                             std::shared_ptr<TimelineProtocol> timeline)
    : mode_(mode),
      fileManager_(std::move(fileManager)),
      logger_(std::move(logger)),
      timeline_(std::move(timeline)),
      writeQueue_(platform::DispatchQueue::make("com.quorvane.eventstore.write.queue")) {}

SQLiteManager::~SQLiteManager() {
  // Adds still queued hold their own references; wait for them before the connection goes.
  writeQueue_->sync([] {});
  try {
    closeDatabase();
  } catch (const SQLiteManagerError&) {
  }
}

std::string SQLiteManager::currentPath() const {
  return mode_ == FilePersistenceMode::memory ? ":memory:" : fileManager_.currentDatabasePath();
}

bool SQLiteManager::isConnectionOpen() const {
  std::lock_guard guard(dbLock_);
  return isConnectionOpen_;
}

std::string SQLiteManager::noDatabaseMessage() const {
  return "No database: Connection open: " + boolText(isConnectionOpen_);
}

std::string SQLiteManager::databaseErrorMessage(sqlite3* db) const {
  return getDatabaseErrorMessage(db).value_or("not_set") +
         ", db file exists: " + boolText(fileManager_.databaseFileExists());
}

void SQLiteManager::start() { createAndOpen(); }

void SQLiteManager::createAndOpen() {
  logger_->info(kCategory, __FILE__, __LINE__, "Database Path: " + currentPath());
  if (mode_ == FilePersistenceMode::memory) {
    logger_->info(kCategory, __FILE__, __LINE__, "Creating DB in memory.");
    createDatabase();
    return;
  }
  if (shouldCreateDatabase()) {
    try {
      fileManager_.cleanDatabaseFiles();
    } catch (const SQLiteManagerError& error) {
      logger_->warning(kCategory, __FILE__, __LINE__,
                       std::string("Failed to delete old database files due to ") + error.what());
    }
    createDatabase();
  }
  useWriteAheadLog();
}

// A commit appends to the write-ahead log without waiting for the disk: a committed event
// survives the app's end (the log is in the file system), and a power cut can cost only the
// last commits, never the file. Waiting for the disk on each commit would cap the store at a
// few hundred commits a second. Each compaction empties the log (`clearDatabaseDiskSpace`).
void SQLiteManager::useWriteAheadLog() {
  std::string failure;
  {
    std::lock_guard guard(dbLock_);
    if (db_ == nullptr) return;
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
      if (sqlite3_exec(db_, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
        failure = std::string("Could not set ") + pragma + " due to " + databaseErrorMessage(db_);
        break;
      }
    }
  }
  if (!failure.empty()) logger_->warning(kCategory, __FILE__, __LINE__, failure);
}

bool SQLiteManager::shouldCreateDatabase() {
  if (!fileManager_.databaseFileExists()) {
    logger_->info(kCategory, __FILE__, __LINE__, "Database does not exist yet.");
    return true;
  }
  openDatabase();
  try {
    std::unique_lock guard(dbLock_);
    if (db_ == nullptr) throw SQLiteManagerError(noDatabaseMessage());
    if (checkValidityAndEnsureTableExists(db_)) return false;
  } catch (const SQLiteManagerError& error) {
    logger_->info(kCategory, __FILE__, __LINE__,
                  std::string("Encountered error (") + error.what() +
                      ") while checking DB for validity.");
  }
  try {
    closeDatabase();
  } catch (const SQLiteManagerError&) {
  }
  logger_->severe(kCategory, __FILE__, __LINE__,
                  "Could't open existing DB. Removing the file, which can lead to data loss.");
  if (const auto content = databaseFileContent()) {
    logger_->severe(kCategory, __FILE__, __LINE__, "File content: " + *content);
  }
  return true;
}

bool SQLiteManager::openDatabase() {
  std::lock_guard open(openLock_);
  {
    std::lock_guard guard(dbLock_);
    if (db_ != nullptr) {
      logger_->info(kCategory, __FILE__, __LINE__,
                    "Database connection already open, skipping setup");
      return false;
    }
  }
  if (const int threadsafe = sqlite3_threadsafe(); threadsafe == 0) {
    logger_->warning(kCategory, __FILE__, __LINE__,
                     "SQLite is compiled without SQLITE_THREADSAFE set to 1: " +
                         std::to_string(threadsafe));
    return false;
  }
  sqlite3* handle = nullptr;
  const int result =
      sqlite3_open_v2(currentPath().c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (result == SQLITE_OK && handle != nullptr) {
    logger_->info(kCategory, __FILE__, __LINE__, "DB successfully opened.");
    sqlite3_extended_result_codes(handle, 1);
    std::lock_guard guard(dbLock_);
    db_ = handle;
    isConnectionOpen_ = true;
    return true;
  }
  logger_->warning(kCategory, __FILE__, __LINE__,
                   "SQLITE db failed to open " + std::to_string(result));
  sqlite3_close(handle);
  try {
    closeDatabase();
  } catch (const SQLiteManagerError&) {
  }
  return false;
}

void SQLiteManager::closeDatabase() {
  std::unique_lock guard(dbLock_);
  std::optional<std::string> failure;
  if (sqlite3_close(db_) != SQLITE_OK) {
    failure = "Could not close db connection due to " + databaseErrorMessage(db_);
  }
  db_ = nullptr;
  isConnectionOpen_ = false;
  guard.unlock();
  if (failure) throw SQLiteManagerError(*failure);
}

void SQLiteManager::createDatabase() {
  if (!openDatabase()) {
    logger_->severe(kCategory, __FILE__, __LINE__, "Couldn't open database.");
    return;
  }
  std::string failure;
  {
    std::lock_guard guard(dbLock_);
    try {
      if (db_ == nullptr) throw SQLiteManagerError(noDatabaseMessage());
      createTableOnOpenDB(db_);
      return;
    } catch (const SQLiteManagerError&) {
      failure = "Failed to create table for events due to " + databaseErrorMessage(db_);
    }
  }
  logger_->severe(kCategory, __FILE__, __LINE__, failure,
                  SelfMonitoringEventName::coreAgentSqlErrorCreateTable);
}

void SQLiteManager::createTableOnOpenDB(sqlite3* db) {
  if (sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw SQLiteManagerError("Could not create table due to " + databaseErrorMessage(db));
  }
  setCurrentDatabaseVersion(1, db);
}

void SQLiteManager::setCurrentDatabaseVersion(int version, sqlite3* db) {
  logger_->info(kCategory, __FILE__, __LINE__,
                "Updating current database version to " + std::to_string(version));
  Statement statement;
  const std::string sql = "PRAGMA user_version = " + std::to_string(version);
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement.handle, nullptr) != SQLITE_OK) {
    logger_->warning(kCategory, __FILE__, __LINE__,
                     "Could not prepare SQL statement due to " +
                         getDatabaseErrorMessage(db).value_or("not_set"));
    return;
  }
  if (sqlite3_step(statement.handle) != SQLITE_DONE) {
    logger_->warning(kCategory, __FILE__, __LINE__,
                     "Failed to execute update version SQL statement due to " +
                         getDatabaseErrorMessage(db).value_or("not_set"));
  }
}

std::string SQLiteManager::contentSample() {
  return databaseFileContent().value_or("<not-set>").substr(0, kSampledBytes * 2);
}

bool SQLiteManager::checkValidityAndEnsureTableExists(sqlite3* db) {
  logger_->info(kCategory, __FILE__, __LINE__, "Checking DB validity.");
  Statement check;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &check.handle, nullptr) != SQLITE_OK) {
    logger_->warning(kCategory, __FILE__, __LINE__,
                     "Could not prepare SQL statement due to " +
                         getDatabaseErrorMessage(db).value_or("not_set") + " - content: " +
                         contentSample(),
                     SelfMonitoringEventName::coreAgentDataSourceIntegrityCheck);
    return false;
  }
  if (sqlite3_step(check.handle) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(check.handle, 0);
    if (text != nullptr && std::string_view(reinterpret_cast<const char*>(text)) == "ok") {
      logger_->info(kCategory, __FILE__, __LINE__, "DB is valid.");
      return ensureEventsTableExists(db);
    }
  }
  sqlite3_reset(check.handle);
  logger_->warning(kCategory, __FILE__, __LINE__,
                   "DB is invalid, recreating - database drop: " + contentSample(),
                   SelfMonitoringEventName::coreAgentDataSourceIntegrityCheckInvalidDb);
  return false;
}

bool SQLiteManager::ensureEventsTableExists(sqlite3* db) {
  Statement query;
  if (sqlite3_prepare_v2(db,
                         "SELECT name FROM sqlite_master WHERE type='table' AND name='Events';",
                         -1, &query.handle, nullptr) != SQLITE_OK) {
    logger_->warning(kCategory, __FILE__, __LINE__,
                     "Could not check Events table existence due to " + databaseErrorMessage(db),
                     SelfMonitoringEventName::coreAgentDataSourceIntegrityCheckTableQuery);
    return false;
  }
  if (sqlite3_step(query.handle) == SQLITE_ROW) return true;
  logger_->warning(kCategory, __FILE__, __LINE__,
                   "DB is valid but Events table is missing. Recreating table.",
                   SelfMonitoringEventName::coreAgentDataSourceIntegrityCheckMissingTable);
  try {
    createTableOnOpenDB(db);
    return true;
  } catch (const SQLiteManagerError&) {
    logger_->severe(kCategory, __FILE__, __LINE__,
                    "Failed to recreate missing Events table due to " + databaseErrorMessage(db),
                    SelfMonitoringEventName::coreAgentSqlErrorCreateTable);
    return false;
  }
}

std::optional<std::string> SQLiteManager::databaseFileContent() {
  if (mode_ == FilePersistenceMode::memory) {
    logger_->severe(kCategory, __FILE__, __LINE__, "No path for the database file available");
    return std::nullopt;
  }
  std::string error;
  const auto bytes = fileManager_.leadingBytes(kSampledBytes, &error);
  if (!bytes) {
    logger_->severe(kCategory, __FILE__, __LINE__,
                    "Couldn't load file content with error: " + error);
    return std::nullopt;
  }
  return hexString(*bytes);
}

void SQLiteManager::stop() { closeDatabase(); }

// MARK: - Writing (group commit)

std::shared_ptr<SQLiteManager::PendingRow> SQLiteManager::makeRow(const BeaconEvent& event) {
  auto json = EventJson::toJson(event.attributes(), nullptr);
  if (!json) {
    throw SQLiteManagerError("Could not convert event data to json format, attributes: " +
                             event.description());
  }
  auto row = std::make_shared<PendingRow>();
  row->timestamp = event.createdAt() ? event.createdAt()->timeIntervalSince1970()
                                     : timeline_->agentTime().timeIntervalSince1970();
  row->beaconUrl = event.beaconUrl();
  row->applicationId = event.applicationId();
  row->dispatchType = static_cast<int>(event.dispatchType());
  row->json = std::move(*json);
  return row;
}

void SQLiteManager::store(BeaconEvent& event) {
  auto row = makeRow(event);
  row->waiter = true;
  std::unique_lock lock(pendingLock_);
  pending_.push_back(row);
  ++pendingWaiters_;
  // Either a writer is at work (it will commit this row, or leave it to one of the waiters), or
  // this caller writes everything waiting itself, one transaction. A commit takes a few tens of
  // microseconds, so a waiter first spins briefly: parking and being woken costs more.
  bool spun = false;
  while (!row->finished.load(std::memory_order_relaxed)) {
    if (!writerActive_.load(std::memory_order_relaxed)) {
      writeWaitingRows(lock);
    } else if (!spun) {
      spun = true;
      lock.unlock();
      spinWhileWriting(*row);
      lock.lock();
    } else {
      pendingSignal_.wait(lock);
    }
  }
  lock.unlock();
  if (!row->rowId) throw SQLiteManagerError(row->error);
  event.setId(row->rowId);
}

void SQLiteManager::store(std::shared_ptr<BeaconEvent> event,
                          std::function<void(const std::string* error)> completion) {
  std::shared_ptr<PendingRow> row;
  try {
    row = makeRow(*event);
  } catch (const SQLiteManagerError& error) {
    const std::string text = error.what();
    if (completion) completion(&text);
    return;
  }
  row->done = [event = std::move(event), completion = std::move(completion)](PendingRow& done) {
    if (done.rowId) event->setId(done.rowId);
    if (completion) completion(done.rowId ? nullptr : &done.error);
  };
  std::lock_guard guard(pendingLock_);
  pending_.push_back(std::move(row));
  if (!writerActive_) scheduleQueuedWriter();
}

void SQLiteManager::spinWhileWriting(const PendingRow& row) const {
  constexpr int kSpins = 256;
  for (int i = 0; i < kSpins; ++i) {
    if (row.finished.load(std::memory_order_acquire) ||
        !writerActive_.load(std::memory_order_acquire)) {
      return;
    }
    platform::spinWaitStep(i, kSpins);
  }
}

void SQLiteManager::scheduleQueuedWriter() {
  if (writerScheduled_) return;
  writerScheduled_ = true;
  // The flag stays set while the block runs, so the block never schedules a successor that could
  // outlive the destructor's wait for the queue.
  writeQueue_->async([this] {
    std::unique_lock lock(pendingLock_);
    while (!writerActive_ && !pending_.empty()) writeWaitingRows(lock);
    writerScheduled_ = false;
  });
}

// Called with `pendingLock_` held and no writer at work: takes every waiting row, commits them
// in one transaction without the lock, then wakes the waiters. Rows left behind by this batch
// go to a waiting caller when there is one, else to the write queue.
void SQLiteManager::writeWaitingRows(std::unique_lock<std::mutex>& lock) {
  writerActive_ = true;
  std::vector<std::shared_ptr<PendingRow>> batch(pending_.begin(), pending_.end());
  pending_.clear();
  for (const auto& row : batch) pendingWaiters_ -= row->waiter ? 1 : 0;
  lock.unlock();
  writeBatch(batch);
  lock.lock();
  for (const auto& row : batch) row->finished.store(true, std::memory_order_release);
  writerActive_.store(false, std::memory_order_release);
  pendingSignal_.notify_all();
  if (!pending_.empty() && pendingWaiters_ == 0) scheduleQueuedWriter();
}

void SQLiteManager::writeBatch(std::vector<std::shared_ptr<PendingRow>>& batch) {
  std::string batchError;
  {
    std::lock_guard guard(dbLock_);
    if (db_ == nullptr) {
      batchError = noDatabaseMessage();
    } else {
      Statement insert;
      if (sqlite3_prepare_v2(db_, kInsert, -1, &insert.handle, nullptr) != SQLITE_OK) {
        batchError = "Could not prepare SQL statement due to " + databaseErrorMessage(db_);
      } else {
        const bool inTransaction =
            batch.size() > 1 && sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        for (const auto& row : batch) {
          sqlite3_bind_double(insert.handle, 1, row->timestamp);
          sqlite3_bind_text(insert.handle, 2, row->beaconUrl.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_text(insert.handle, 3, row->applicationId.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_int(insert.handle, 4, row->dispatchType);
          sqlite3_bind_text(insert.handle, 5, row->json.c_str(), -1, SQLITE_STATIC);
          if (sqlite3_step(insert.handle) == SQLITE_DONE) {
            row->rowId = sqlite3_last_insert_rowid(db_);
          } else {
            row->error = "Failed to execute write statement due to " + databaseErrorMessage(db_);
          }
          sqlite3_reset(insert.handle);
          sqlite3_clear_bindings(insert.handle);
        }
        if (inTransaction && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
          batchError = "Failed to execute write statement due to " + databaseErrorMessage(db_);
          sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
      }
    }
  }
  for (const auto& row : batch) {
    if (!batchError.empty()) {
      row->rowId.reset();
      row->error = batchError;
    }
    if (row->done) row->done(*row);
  }
}

// MARK: - Reading and deleting

std::vector<BeaconEvent> SQLiteManager::getAllEvents(bool sortedByPriority) {
  std::lock_guard guard(dbLock_);
  if (db_ == nullptr) {
    logger_->warning(kCategory, __FILE__, __LINE__,
                     "No active database connection to fetch events");
    throw SQLiteManagerError(noDatabaseMessage());
  }
  Statement select;
  const std::string sql = std::string(kSelect) + (sortedByPriority ? "\nORDER BY dispatchType DESC" : "");
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &select.handle, nullptr) != SQLITE_OK) {
    throw SQLiteManagerError("Could not prepare SQL statement due to " + databaseErrorMessage(db_));
  }
  std::vector<BeaconEvent> events;
  while (sqlite3_step(select.handle) == SQLITE_ROW) {
    bool missing = false;
    for (int column = 0; column < 6; ++column) {
      missing = missing || sqlite3_column_type(select.handle, column) == SQLITE_NULL;
    }
    if (missing) {
      logger_->warning(kCategory, __FILE__, __LINE__, "Skipping read of event due to missing data");
      continue;
    }
    const auto text = [&](int column) {
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(select.handle, column)),
                         static_cast<std::size_t>(sqlite3_column_bytes(select.handle, column)));
    };
    const std::string json = text(5);
    events.emplace_back(sqlite3_column_int64(select.handle, 0),
                        platform::Date(sqlite3_column_double(select.handle, 1)), text(2), text(3),
                        dispatchTypeOfCode(sqlite3_column_int(select.handle, 4)),
                        EventJson::fromJson(json, nullptr).value_or(platform::ValueDict()));
  }
  return events;
}

std::int64_t SQLiteManager::runDelete(const std::string& sql,
                                      const std::function<void(Statement&)>& bind) {
  {
    std::lock_guard guard(dbLock_);
    if (db_ == nullptr) throw SQLiteManagerError(noDatabaseMessage());
    Statement statement;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement.handle, nullptr) != SQLITE_OK) {
      throw SQLiteManagerError("Could not prepare SQL statement due to " +
                               databaseErrorMessage(db_));
    }
    if (bind) bind(statement);
    if (sqlite3_step(statement.handle) != SQLITE_DONE) {
      throw SQLiteManagerError("Failed to execute removal statement due to " +
                               databaseErrorMessage(db_));
    }
    return sqlite3_changes(db_);
  }
}

void SQLiteManager::clearDatabaseDiskSpace() {
  std::lock_guard guard(dbLock_);
  if (db_ == nullptr) throw SQLiteManagerError(noDatabaseMessage());
  // The compacted pages reach the file itself only when the log is checkpointed; truncating the
  // log leaves the file at its compacted size.
  if (sqlite3_exec(db_, "VACUUM", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw SQLiteManagerError("Could not clear database space due to " + databaseErrorMessage(db_));
  }
}

// MARK: - Size monitor

namespace {

constexpr const char* kDeleteOldest =
    "DELETE\nFROM Events\nWHERE id IN\n    (SELECT id\n     FROM Events\n     ORDER BY "
    "timestamp ASC\n     LIMIT ?)";
// Pages an incremental vacuum hands back between two emptyings of the write-ahead log: the log
// never holds more than this many moved pages.
constexpr std::int64_t kIncrementalVacuumPages = 1024;
// `PRAGMA auto_vacuum` of a file that keeps the bookkeeping for incremental vacuums.
constexpr std::int64_t kIncrementalAutoVacuum = 2;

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

std::int64_t SQLiteManager::pragmaValue(const char* pragma) {
  Statement statement;
  if (sqlite3_prepare_v2(db_, pragma, -1, &statement.handle, nullptr) != SQLITE_OK ||
      sqlite3_step(statement.handle) != SQLITE_ROW) {
    throw SQLiteManagerError("Could not prepare SQL statement due to " + databaseErrorMessage(db_));
  }
  return sqlite3_column_int64(statement.handle, 0);
}

std::int64_t SQLiteManager::removeExpired(platform::Date before) {
  return runDelete("DELETE\nFROM Events\nWHERE timestamp < ?", [&](Statement& s) {
    sqlite3_bind_double(s.handle, 1, before.timeIntervalSince1970());
  });
}

std::int64_t SQLiteManager::removeOldestToFit(std::int64_t maxBytes) {
  std::lock_guard guard(dbLock_);
  if (db_ == nullptr) throw SQLiteManagerError(noDatabaseMessage());
  // The pages in use are what the file shrinks to once its free pages are given back.
  const std::int64_t pageSize = pragmaValue("PRAGMA page_size");
  const std::int64_t usedBytes =
      (pragmaValue("PRAGMA page_count") - pragmaValue("PRAGMA freelist_count")) * pageSize;
  const std::int64_t excess = usedBytes - maxBytes;
  if (excess <= 0) return 0;
  const auto prepare = [&](const char* sql, Statement& statement) {
    if (sqlite3_prepare_v2(db_, sql, -1, &statement.handle, nullptr) != SQLITE_OK) {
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
  while (freed < target && sqlite3_step(oldest.handle) == SQLITE_ROW) {
    sqlite3_bind_int64(row.handle, 1, sqlite3_column_int64(oldest.handle, 0));
    std::int64_t payload = kFixedPayload;
    if (sqlite3_step(row.handle) == SQLITE_ROW) {
      for (int column = 0; column < 3; ++column) payload += sqlite3_column_bytes(row.handle, column);
    }
    sqlite3_reset(row.handle);
    freed += storedRowBytes(payload, pageSize);
    ++count;
  }
  if (count == 0) return 0;
  Statement remove;
  prepare(kDeleteOldest, remove);
  sqlite3_bind_int64(remove.handle, 1, count);
  if (sqlite3_step(remove.handle) != SQLITE_DONE) {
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
    return pragmaValue("PRAGMA freelist_count");
  };
  std::int64_t unused = freePages();
  if (unused > 0 && pragmaValue("PRAGMA auto_vacuum") == kIncrementalAutoVacuum) {
    while (unused > 0) {
      run("PRAGMA incremental_vacuum(" + std::to_string(kIncrementalVacuumPages) + ")");
      run("PRAGMA wal_checkpoint(TRUNCATE)");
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
  run("PRAGMA wal_checkpoint(TRUNCATE)");
}

void SQLiteManager::removeAllWhere(const std::string& beaconUrl) {
  runDelete("DELETE\nFROM Events\nWHERE beaconUrl = ?", [&](Statement& s) {
    sqlite3_bind_text(s.handle, 1, beaconUrl.c_str(), -1, SQLITE_STATIC);
  });
  clearDatabaseDiskSpace();
}

void SQLiteManager::removeAllWhereNot(const std::string& beaconUrl) {
  runDelete("DELETE\nFROM Events\nWHERE beaconUrl != ?", [&](Statement& s) {
    sqlite3_bind_text(s.handle, 1, beaconUrl.c_str(), -1, SQLITE_STATIC);
  });
  clearDatabaseDiskSpace();
}

void SQLiteManager::removeAllWhereNotApplicationId(const std::string& applicationId) {
  runDelete("DELETE\nFROM Events\nWHERE applicationId != ?", [&](Statement& s) {
    sqlite3_bind_text(s.handle, 1, applicationId.c_str(), -1, SQLITE_STATIC);
  });
  clearDatabaseDiskSpace();
}

void SQLiteManager::remove(const std::vector<BeaconEvent>& events) {
  std::vector<std::int64_t> ids;
  for (const BeaconEvent& event : events) {
    if (event.id()) ids.push_back(*event.id());
  }
  if (ids.empty()) throw SQLiteManagerError("No valid events found to remove");
  for (std::size_t start = 0; start < ids.size(); start += kIdsPerStatement) {
    const std::size_t count = std::min(kIdsPerStatement, ids.size() - start);
    std::string sql = "DELETE\nFROM Events\nWHERE id IN (";
    for (std::size_t i = 0; i < count; ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
    runDelete(sql, [&](Statement& s) {
      for (std::size_t i = 0; i < count; ++i) {
        sqlite3_bind_int64(s.handle, static_cast<int>(i + 1), ids[start + i]);
      }
    });
  }
  clearDatabaseDiskSpace();
}

std::int64_t SQLiteManager::removeOldest(std::int64_t count) {
  const std::int64_t removed = runDelete(
      "DELETE\nFROM Events\nWHERE id IN\n    (SELECT id\n     FROM Events\n     ORDER BY "
      "timestamp ASC\n     LIMIT ?)",
      [&](Statement& s) { sqlite3_bind_int64(s.handle, 1, count); });
  clearDatabaseDiskSpace();
  return removed;
}

void SQLiteManager::removeOldest() { removeOldest(1); }

void SQLiteManager::removeAll(platform::Date before) {
  runDelete("DELETE\nFROM Events\nWHERE timestamp < ?", [&](Statement& s) {
    sqlite3_bind_double(s.handle, 1, before.timeIntervalSince1970());
  });
  clearDatabaseDiskSpace();
}

void SQLiteManager::removeAll() {
  runDelete("DELETE\nFROM Events", nullptr);
  clearDatabaseDiskSpace();
}

}  // namespace qvx
