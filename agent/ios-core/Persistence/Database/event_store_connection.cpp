#include "agent/ios-core/Persistence/Database/event_store_connection.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Enrichment/event_builder.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Persistence/Database/event_store_sql.h"
#include "agent/ios-core/Persistence/Database/sqlite_gathered_log.h"
#include "agent/ios-core/Persistence/Database/sqlite_statement.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "platform/foundation/system/file_error.h"
#include "platform/foundation/system/file_handle.h"
#include "platform/foundation/system/file_manager.h"

namespace qvx {

using namespace event_store;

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

std::int64_t SQLiteDatabaseFileManager::maxFileSizeInBytes() const {
  return kEventRoadLimits.storeFileBytes;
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
  // Listed and removed through no link: a linked folder keeps what it holds, and a link among the
  // files goes itself.
  const auto items = files->contentsOfStoredDirectoryAtPath(base, &error);
  if (!items) throw SQLiteManagerError(error.description());
  for (const auto& item : *items) {
    const std::string& name = item.name;
    if (name.rfind(databasePrefix_, 0) != 0) continue;
    if (!files->removeStoredItemAtPath(base + "/" + name, &error)) {
      throw SQLiteManagerError(error.description());
    }
  }
}

// MARK: - Connection

EventStoreConnection::EventStoreConnection(FilePersistenceMode mode,
                                           SQLiteDatabaseFileManager fileManager,
                                           std::shared_ptr<LoggerProtocol> logger)
    : mode_(mode), fileManager_(std::move(fileManager)), logger_(std::move(logger)) {}

std::string EventStoreConnection::currentPath() const {
  return mode_ == FilePersistenceMode::memory ? ":memory:" : fileManager_.currentDatabasePath();
}

bool EventStoreConnection::isOpen() const {
  std::lock_guard guard(dbLock_);
  return isConnectionOpen_;
}

sqlite3* EventStoreConnection::handleOrThrow() const {
  if (db_ == nullptr) throw SQLiteManagerError(noDatabaseMessage());
  return db_;
}

std::string EventStoreConnection::noDatabaseMessage() const {
  return "No database: Connection open: " + storedFlagText(isConnectionOpen_);
}

std::string EventStoreConnection::databaseErrorMessage(sqlite3* db) const {
  return getDatabaseErrorMessage(db).value_or("not_set") +
         ", db file exists: " + storedFlagText(fileManager_.databaseFileExists());
}

std::string EventStoreConnection::readFailure(sqlite3* db) const {
  return "Could not read events due to " + databaseErrorMessage(db);
}

void EventStoreConnection::prepare(sqlite3* db, const std::string& sql,
                                   SQLiteStatement& statement) const {
  if (statement.prepare(db, sql) != SQLITE_OK) {
    throw SQLiteManagerError("Could not prepare SQL statement due to " + databaseErrorMessage(db));
  }
}

std::unique_lock<std::mutex> EventStoreConnection::lockBeforeTheWriter() {
  waitingForConnection_.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock guard(dbLock_);
  waitingForConnection_.fetch_sub(1, std::memory_order_release);
  return guard;
}

std::unique_lock<std::mutex> EventStoreConnection::lockForTheWriter() {
  writersWaiting_.fetch_add(1);
  std::unique_lock guard(dbLock_);
  writerTurns_.fetch_add(1);
  writersWaiting_.fetch_sub(1);
  if (upkeepWaiting_.load()) {
    std::lock_guard handOver(handOverLock_);
    handedOver_.notify_all();
  }
  return guard;
}

// A writer that waits for the connection takes it once before the upkeep's next slice (a mutex is
// not handed over in order), with every row queued meanwhile; the upkeep waits for that turn
// kHandOverWait at most, and not for the turns of a steady stream of writers after it.
void EventStoreConnection::letWritersIn(std::uint64_t turn) {
  if (writersWaiting_.load() == 0) return;
  std::unique_lock guard(handOverLock_);
  upkeepWaiting_ = true;
  handedOver_.wait_for(guard, kHandOverWait, [&] { return writerTurns_.load() != turn; });
  upkeepWaiting_ = false;
}

std::int64_t EventStoreConnection::integerValue(sqlite3* db, const char* sql) const {
  SQLiteStatement statement;
  if (statement.prepare(db, sql) != SQLITE_OK || statement.step() != SQLITE_ROW) {
    throw SQLiteManagerError("Could not prepare SQL statement due to " + databaseErrorMessage(db));
  }
  return statement.columnInt64(0);
}

bool EventStoreConnection::open() {
  logger_->info(kEventStoreCategory, __FILE__, __LINE__, "Database Path: " + currentPath());
  if (mode_ == FilePersistenceMode::memory) {
    logger_->info(kEventStoreCategory, __FILE__, __LINE__, "Creating DB in memory.");
    createDatabase();
    prepareEventsTable();
    return false;
  }
  if (shouldCreateDatabase()) {
    try {
      fileManager_.cleanDatabaseFiles();
    } catch (const SQLiteManagerError& error) {
      logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                       std::string("Failed to delete old database files due to ") + error.what());
    }
    createDatabase();
  }
  prepareEventsTable();
  useWriteAheadLog();
  return true;
}

// A file made with other pages or without incremental vacuums (by an earlier version) is
// converted once, by one full compaction: the page size of a file in write-ahead-log mode is
// fixed, so the file leaves that mode for the compaction (`useWriteAheadLog` sets it again). A
// failed compaction leaves the file as it was; the store works on and tries again at the next
// start. Called with `dbLock_` held; answers the failure's text, empty when there is none.
std::string EventStoreConnection::convertFileLayout() {
  try {
    if (integerValue("PRAGMA auto_vacuum") == kIncrementalAutoVacuum &&
        integerValue("PRAGMA page_size") == kPageSize) {
      return {};
    }
  } catch (const SQLiteManagerError& error) {
    return error.what();
  }
  // The mode answers what it is after the change: it stays when another connection holds the
  // file.
  {
    SQLiteStatement mode;
    if (mode.prepare(db_, "PRAGMA journal_mode = DELETE") != SQLITE_OK ||
        mode.step() != SQLITE_ROW) {
      return "PRAGMA journal_mode = DELETE: " + databaseErrorMessage(db_);
    }
    if (mode.columnText(0) != std::string_view("delete")) {
      return "PRAGMA journal_mode = DELETE: the file stays in mode " +
             std::string(mode.columnText(0));
    }
  }
  for (const char* sql : {kFileLayout[0], kFileLayout[1], "VACUUM"}) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::string(sql) + ": " + databaseErrorMessage(db_);
    }
  }
  return {};
}

void EventStoreConnection::prepareEventsTable() {
  std::string failure;
  std::string conversionFailure;
  {
    std::lock_guard guard(dbLock_);
    passReady_ = false;
    if (db_ == nullptr) return;
    const auto exec = [&](const char* sql) {
      if (failure.empty() && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        failure = std::string(sql) + ": " + databaseErrorMessage(db_);
      }
    };
    std::vector<std::string> columns;
    {
      SQLiteStatement info;
      if (info.prepare(db_, "PRAGMA table_info(Events)") == SQLITE_OK) {
        while (info.step() == SQLITE_ROW) {
          if (!info.columnIsNull(1)) columns.emplace_back(info.columnText(1));
        }
      }
    }
    // Without the table (its creation failed) there is nothing to prepare.
    if (columns.empty()) return;
    conversionFailure = convertFileLayout();
    // The columns and indexes in one transaction: each statement alone would be a transaction of
    // its own, with its syncs of the journal and the file. What succeeded before a failure is
    // committed all the same, as each statement alone would have been.
    const bool inTransaction = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const auto& [column, statement] : kPassColumns) {
      if (std::find(columns.begin(), columns.end(), column) == columns.end()) exec(statement);
    }
    for (const char* statement : kPassIndexes) exec(statement);
    if (inTransaction && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      if (failure.empty()) failure = "COMMIT: " + databaseErrorMessage(db_);
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (failure.empty()) {
      try {
        describeRows(db_);
        passReady_ = true;
      } catch (const SQLiteManagerError& error) {
        failure = error.what();
      }
    }
  }
  if (!conversionFailure.empty()) {
    logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                     "Could not convert the events file due to " + conversionFailure);
  }
  if (!failure.empty()) {
    logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                     "Could not prepare the events table for reading by pages due to " + failure);
  }
}

// Called under dbLock: gives every row written without the send pass's columns its length,
// start time and flags, read from its text as a read of every event reads it.
void EventStoreConnection::describeRows(sqlite3* db) {
  struct Described {
    std::int64_t id;
    std::optional<std::int64_t> length;
    std::optional<std::int64_t> startTime;
    int flags;
  };
  std::vector<Described> described;
  {
    SQLiteStatement select;
    prepare(db,
            std::string("SELECT id, timestamp, beaconUrl, applicationId, dispatchType, event FROM "
                        "Events WHERE ") +
                kUndescribed,
            select);
    while (select.step() == SQLITE_ROW) {
      Described row{select.columnInt64(0), std::nullopt, std::nullopt, kMissingData};
      bool missing = false;
      for (int column = 0; column < 6; ++column) {
        missing = missing || select.columnIsNull(column);
      }
      if (!missing) {
        const std::string_view text = select.columnText(5);
        const auto attributes = EventJson::fromJson(text, nullptr).value_or(platform::ValueDict());
        const StoredEventTraits traits = StoredEventTraits::of(attributes);
        // A text not in the writer's own form is written anew when sent, as before.
        const auto written = EventJson::toJson(attributes, nullptr);
        row.length = static_cast<std::int64_t>(text.size());
        row.startTime = traits.startTime;
        row.flags = (traits.enriched ? 0 : kUnenriched) |
                    (traits.rewritten || !written || *written != text ? kRewritten : 0);
      }
      described.push_back(row);
    }
  }
  if (described.empty()) return;
  SQLiteStatement update;
  prepare(db, "UPDATE Events SET textLength = ?, startTime = ?, flags = ? WHERE id = ?", update);
  const bool inTransaction = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const Described& row : described) {
    if (row.length) {
      update.bindInt64(1, *row.length);
      update.bindInt64(2, *row.startTime);
    } else {
      update.bindNull(1);
      update.bindNull(2);
    }
    update.bindInt(3, row.flags);
    update.bindInt64(4, row.id);
    const int result = update.step();
    update.reset();
    if (result != SQLITE_DONE) {
      const std::string failure =
          "Failed to execute write statement due to " + databaseErrorMessage(db);
      if (inTransaction) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw SQLiteManagerError(failure);
    }
  }
  if (inTransaction && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string failure =
        "Failed to execute write statement due to " + databaseErrorMessage(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw SQLiteManagerError(failure);
  }
}

// A commit appends to the write-ahead log without waiting for the disk: a committed event
// survives the app's end (the log is in the file system), and a power cut can cost only the
// last commits, never the file. Waiting for the disk on each commit would cap the store at a
// few hundred commits a second. Each compaction empties the log (`clearDatabaseDiskSpace`), and
// the log is copied into the file whenever it passes 1024 pages (16 MiB).
void EventStoreConnection::useWriteAheadLog() {
  std::string failure;
  {
    std::lock_guard guard(dbLock_);
    if (db_ == nullptr) return;
    const std::string autocheckpoint =
        "PRAGMA wal_autocheckpoint=" + std::to_string(kLogPagesBeforeCopy);
    for (const char* pragma :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", autocheckpoint.c_str()}) {
      if (sqlite3_exec(db_, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
        failure = std::string("Could not set ") + pragma + " due to " + databaseErrorMessage(db_);
        break;
      }
    }
  }
  if (!failure.empty()) logger_->warning(kEventStoreCategory, __FILE__, __LINE__, failure);
}

bool EventStoreConnection::shouldCreateDatabase() {
  if (!fileManager_.databaseFileExists()) {
    logger_->info(kEventStoreCategory, __FILE__, __LINE__, "Database does not exist yet.");
    return true;
  }
  openDatabase();
  try {
    std::unique_lock guard(dbLock_);
    if (db_ == nullptr) throw SQLiteManagerError(noDatabaseMessage());
    if (checkValidityAndEnsureTableExists(db_)) return false;
  } catch (const SQLiteManagerError& error) {
    logger_->info(
        kEventStoreCategory, __FILE__, __LINE__,
        std::string("Encountered error (") + error.what() + ") while checking DB for validity.");
  }
  try {
    close();
  } catch (const SQLiteManagerError&) {
  }
  logger_->severe(kEventStoreCategory, __FILE__, __LINE__,
                  "Could't open existing DB. Removing the file, which can lead to data loss.");
  if (const auto content = databaseFileContent()) {
    logger_->severe(kEventStoreCategory, __FILE__, __LINE__, "File content: " + *content);
  }
  return true;
}

bool EventStoreConnection::openDatabase() {
  std::lock_guard open(openLock_);
  {
    std::lock_guard guard(dbLock_);
    if (db_ != nullptr) {
      logger_->info(kEventStoreCategory, __FILE__, __LINE__,
                    "Database connection already open, skipping setup");
      return false;
    }
  }
  if (const int threadsafe = sqlite3_threadsafe(); threadsafe == 0) {
    logger_->warning(
        kEventStoreCategory, __FILE__, __LINE__,
        "SQLite is compiled without SQLITE_THREADSAFE set to 1: " + std::to_string(threadsafe));
    return false;
  }
  sqlite3* handle = nullptr;
  const int result = sqlite3_open_v2(
      currentPath().c_str(), &handle,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, gathered_log::vfsName());
  if (result == SQLITE_OK && handle != nullptr) {
    logger_->info(kEventStoreCategory, __FILE__, __LINE__, "DB successfully opened.");
    sqlite3_extended_result_codes(handle, 1);
    if (hooks_.opened) hooks_.opened(handle);
    std::lock_guard guard(dbLock_);
    db_ = handle;
    isConnectionOpen_ = true;
    return true;
  }
  logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                   "SQLITE db failed to open " + std::to_string(result));
  sqlite3_close(handle);
  try {
    close();
  } catch (const SQLiteManagerError&) {
  }
  return false;
}

void EventStoreConnection::close() {
  if (hooks_.closing) hooks_.closing();
  std::unique_lock guard(dbLock_);
  if (hooks_.finalizing) hooks_.finalizing();
  std::optional<std::string> failure;
  if (sqlite3_close(db_) != SQLITE_OK) {
    failure = "Could not close db connection due to " + databaseErrorMessage(db_);
  }
  db_ = nullptr;
  isConnectionOpen_ = false;
  guard.unlock();
  if (failure) throw SQLiteManagerError(*failure);
}

void EventStoreConnection::createDatabase() {
  if (!openDatabase()) {
    logger_->severe(kEventStoreCategory, __FILE__, __LINE__, "Couldn't open database.");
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
      if (db_ != nullptr) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  logger_->severe(kEventStoreCategory, __FILE__, __LINE__, failure,
                  SelfMonitoringEventName::coreAgentSqlErrorCreateTable);
}

void EventStoreConnection::createTableOnOpenDB(sqlite3* db) {
  // The file's layout, the table, its version, and the send pass's columns and indexes in one
  // transaction: one sync of the journal and the file where each statement alone (the layout's
  // auto_vacuum too) would be a transaction of its own. A failure of the table leaves the
  // transaction open for the caller to read the error, then roll back; the send pass's columns
  // and indexes are left to prepareEventsTable at their first failure, as on an older file.
  const bool inTransaction = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  // Settings of an empty file; they cost no conversion later.
  for (const char* pragma : kFileLayout) sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
  if (sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw SQLiteManagerError("Could not create table due to " + databaseErrorMessage(db));
  }
  setCurrentDatabaseVersion(1, db);
  // The send pass's columns, then its indexes, up to the first that fails.
  const auto made = [db](const char* statement) {
    return sqlite3_exec(db, statement, nullptr, nullptr, nullptr) == SQLITE_OK;
  };
  [&] {
    for (const auto& [column, statement] : kPassColumns) {
      if (!made(statement)) return;
    }
    for (const char* statement : kPassIndexes) {
      if (!made(statement)) return;
    }
  }();
  if (inTransaction && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw SQLiteManagerError("Could not create table due to " + databaseErrorMessage(db));
  }
}

void EventStoreConnection::setCurrentDatabaseVersion(int version, sqlite3* db) {
  logger_->info(kEventStoreCategory, __FILE__, __LINE__,
                "Updating current database version to " + std::to_string(version));
  SQLiteStatement statement;
  const std::string sql = "PRAGMA user_version = " + std::to_string(version);
  if (statement.prepare(db, sql) != SQLITE_OK) {
    logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                     "Could not prepare SQL statement due to " +
                         getDatabaseErrorMessage(db).value_or("not_set"));
    return;
  }
  if (statement.step() != SQLITE_DONE) {
    logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                     "Failed to execute update version SQL statement due to " +
                         getDatabaseErrorMessage(db).value_or("not_set"));
  }
}

std::string EventStoreConnection::contentSample() {
  return databaseFileContent().value_or("<not-set>").substr(0, kSampledBytes * 2);
}

bool EventStoreConnection::checkValidityAndEnsureTableExists(sqlite3* db) {
  logger_->info(kEventStoreCategory, __FILE__, __LINE__, "Checking DB validity.");
  SQLiteStatement check;
  if (check.prepare(db, "PRAGMA integrity_check;") != SQLITE_OK) {
    logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                     "Could not prepare SQL statement due to " +
                         getDatabaseErrorMessage(db).value_or("not_set") +
                         " - content: " + contentSample(),
                     SelfMonitoringEventName::coreAgentDataSourceIntegrityCheck);
    return false;
  }
  if (check.step() == SQLITE_ROW) {
    if (check.columnText(0) == "ok") {
      logger_->info(kEventStoreCategory, __FILE__, __LINE__, "DB is valid.");
      return ensureEventsTableExists(db);
    }
  }
  check.reset();
  logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                   "DB is invalid, recreating - database drop: " + contentSample(),
                   SelfMonitoringEventName::coreAgentDataSourceIntegrityCheckInvalidDb);
  return false;
}

bool EventStoreConnection::ensureEventsTableExists(sqlite3* db) {
  SQLiteStatement query;
  if (query.prepare(db, "SELECT name FROM sqlite_master WHERE type='table' AND name='Events';") !=
      SQLITE_OK) {
    logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                     "Could not check Events table existence due to " + databaseErrorMessage(db),
                     SelfMonitoringEventName::coreAgentDataSourceIntegrityCheckTableQuery);
    return false;
  }
  if (query.step() == SQLITE_ROW) return true;
  logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                   "DB is valid but Events table is missing. Recreating table.",
                   SelfMonitoringEventName::coreAgentDataSourceIntegrityCheckMissingTable);
  try {
    createTableOnOpenDB(db);
    return true;
  } catch (const SQLiteManagerError&) {
    logger_->severe(kEventStoreCategory, __FILE__, __LINE__,
                    "Failed to recreate missing Events table due to " + databaseErrorMessage(db),
                    SelfMonitoringEventName::coreAgentSqlErrorCreateTable);
    return false;
  }
}

std::optional<std::string> EventStoreConnection::databaseFileContent() {
  if (mode_ == FilePersistenceMode::memory) {
    logger_->severe(kEventStoreCategory, __FILE__, __LINE__,
                    "No path for the database file available");
    return std::nullopt;
  }
  std::string error;
  const auto bytes = fileManager_.leadingBytes(kSampledBytes, &error);
  if (!bytes) {
    logger_->severe(kEventStoreCategory, __FILE__, __LINE__,
                    "Couldn't load file content with error: " + error);
    return std::nullopt;
  }
  return hexString(*bytes);
}

}  // namespace qvx
