#include "agent/ios-core/Persistence/Database/sqlite_manager.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Persistence/Database/sqlite_statement.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/spin_wait.h"
#include "platform/foundation/system/file_error.h"
#include "platform/foundation/system/file_handle.h"
#include "platform/foundation/system/file_manager.h"

namespace qvx {

namespace {

constexpr LogCategory kEventStoreCategory = LogCategory::database;
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS Events\n(id INTEGER PRIMARY KEY AUTOINCREMENT,\ntimestamp REAL,\n"
    "beaconUrl TEXT,\napplicationId TEXT,\ndispatchType Int,\nevent TEXT )";
constexpr const char* kInsert =
    "INSERT INTO Events\n(timestamp,\nbeaconUrl,\napplicationId,\ndispatchType,\nevent)\n"
    "Values(?, ?, ?, ?, ?)";
#define QVX_EVENT_COLUMNS "SELECT id,\ntimestamp,\nbeaconUrl,\napplicationId,\ndispatchType,\nevent"
constexpr const char* kSelect = QVX_EVENT_COLUMNS "\nFROM Events";
// The same columns and the flags, for the rows of a body.
constexpr const char* kSelectRowColumns = QVX_EVENT_COLUMNS ",\nflags\nFROM Events";
constexpr const char* kSelectRows = QVX_EVENT_COLUMNS ",\nflags\nFROM Events INDEXED BY EventsSendOrder";
#undef QVX_EVENT_COLUMNS
// The insert once the table has the columns of the send pass.
constexpr const char* kInsertDescribed =
    "INSERT INTO Events\n(timestamp,\nbeaconUrl,\napplicationId,\ndispatchType,\nevent,\n"
    "textLength,\nstartTime,\nflags)\nValues(?, ?, ?, ?, ?, ?, ?, ?)";
// The send pass's columns: the text's length in bytes, StoredEventTraits::startTime, and flags.
// Rows written before the columns existed have NULL in them until described.
constexpr int kUnenriched = 1;
constexpr int kMissingData = 2;
constexpr int kRewritten = 4;
constexpr const char* kPassColumns[][2] = {
    {"textLength", "ALTER TABLE Events ADD COLUMN textLength INTEGER"},
    {"startTime", "ALTER TABLE Events ADD COLUMN startTime INTEGER"},
    {"flags", "ALTER TABLE Events ADD COLUMN flags INTEGER"}};
// Rows in the order of the pass (with what filling a body looks at), rows by start time, and the
// few rows that need attention (undescribed, unreadable, unenriched or rewritten).
constexpr const char* kPassIndexes[] = {
    "CREATE INDEX IF NOT EXISTS EventsSendOrder ON Events(dispatchType DESC, id, textLength, "
    "flags)",
    "CREATE INDEX IF NOT EXISTS EventsStartTime ON Events(startTime)",
    "CREATE INDEX IF NOT EXISTS EventsAttention ON Events(dispatchType DESC, id) WHERE flags IS "
    "NOT 0",
    "CREATE INDEX IF NOT EXISTS EventsLength ON Events(textLength)"};
// Rows not yet described (flags NULL), found through the attention index (NULL IS NOT 0).
constexpr const char* kUndescribed = "flags IS NOT 0 AND flags IS NULL";
constexpr const char* kPassOrder = "\nORDER BY dispatchType DESC, id";
// The file's layout: pages of 16 KiB, and the bookkeeping for incremental vacuums. A row and its
// index entries reach the log and then the file a page at a time; with pages of 4 KiB a row cost
// about one and a half times as much to insert and to delete.
constexpr std::int64_t kPageSize = 16384;
constexpr const char* kFileLayout[] = {"PRAGMA page_size = 16384",
                                       "PRAGMA auto_vacuum = INCREMENTAL"};
// `PRAGMA auto_vacuum` of a file that keeps the bookkeeping for incremental vacuums.
constexpr std::int64_t kIncrementalAutoVacuum = 2;
// Rows read per step of a send pass.
constexpr int kRowsPerStep = 512;
// Ids per DELETE statement, well below SQLite's limit of bound parameters.
constexpr std::size_t kIdsPerStatement = 500;
// Rows one group commit takes at most: a backlog of queued rows is written in transactions of
// this size, so the connection is free between them for the send pass's reads and deletes.
constexpr std::size_t kRowsPerCommit = 2048;
// The leading bytes of a damaged file that are logged (50 hexadecimal digits).
constexpr std::size_t kSampledBytes = 25;

std::string storedFlagText(bool value) { return value ? "true" : "false"; }

// The deepest nesting of arrays and objects in a JSON text; from this depth on, whether a read
// accepts the text is asked of the reader itself.
constexpr int kDeepNesting = 256;
int nestingDepth(std::string_view json) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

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

struct SQLiteManager::PendingRow {
  double timestamp = 0;
  std::string beaconUrl;
  std::string applicationId;
  int dispatchType = 0;
  std::string json;
  StoredEventTraits traits;
  // An add that returned at once: its text and traits are made by the writer, off the caller's
  // thread (the caller is the one queue every event passes through).
  std::shared_ptr<const BeaconEvent> source;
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
      checkpointQueue_(platform::DispatchQueue::make("com.quorvane.eventstore.checkpoint.queue")),
      removeQueue_(platform::DispatchQueue::make("com.quorvane.eventstore.remove.queue")),
      writeQueue_(platform::DispatchQueue::make("com.quorvane.eventstore.write.queue")) {}

SQLiteManager::~SQLiteManager() {
  // Adds still queued hold their own references; wait for them and for the deletes of sent
  // batches before the connection goes.
  writeQueue_->sync([] {});
  removeQueue_->sync([] {});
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
  return "No database: Connection open: " + storedFlagText(isConnectionOpen_);
}

std::string SQLiteManager::databaseErrorMessage(sqlite3* db) const {
  return getDatabaseErrorMessage(db).value_or("not_set") +
         ", db file exists: " + storedFlagText(fileManager_.databaseFileExists());
}

std::string SQLiteManager::readFailure(sqlite3* db) const {
  return "Could not read events due to " + databaseErrorMessage(db);
}

void SQLiteManager::prepare(sqlite3* db, const std::string& sql, Statement& statement) const {
  if (statement.prepare(db, sql) != SQLITE_OK) {
    throw SQLiteManagerError("Could not prepare SQL statement due to " + databaseErrorMessage(db));
  }
}

void SQLiteManager::start() { createAndOpen(); }

void SQLiteManager::createAndOpen() {
  logger_->info(kEventStoreCategory, __FILE__, __LINE__, "Database Path: " + currentPath());
  if (mode_ == FilePersistenceMode::memory) {
    logger_->info(kEventStoreCategory, __FILE__, __LINE__, "Creating DB in memory.");
    createDatabase();
    prepareEventsTable();
    return;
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
  openReader();
  openCheckpointer();
}

// The reader is opened last, once the file has its layout, its columns and the write-ahead log;
// without the log a reader's locks would make the writer's commits fail, so it stays closed.
void SQLiteManager::openReader() {
  std::lock_guard readerGuard(readerLock_);
  if (reader_ != nullptr) return;
  {
    std::lock_guard guard(dbLock_);
    if (db_ == nullptr) return;
    Statement mode;
    if (mode.prepare(db_, "PRAGMA journal_mode") != SQLITE_OK || mode.step() != SQLITE_ROW ||
        mode.columnText(0) != std::string_view("wal")) {
      return;
    }
  }
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(currentPath().c_str(), &handle, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                      nullptr) == SQLITE_OK) {
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, kBusyWaitMilliseconds);
    addUnsentFunction(handle);
    reader_ = handle;
    std::lock_guard guard(dbLock_);
    if (db_ != nullptr) sqlite3_busy_timeout(db_, kBusyWaitMilliseconds);
  } else {
    sqlite3_close(handle);
  }
}

void SQLiteManager::closeReader() {
  std::lock_guard readerGuard(readerLock_);
  sqlite3_close(reader_);
  reader_ = nullptr;
}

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

std::unique_lock<std::mutex> SQLiteManager::lockBeforeTheWriter() {
  waitingForConnection_.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock guard(dbLock_);
  waitingForConnection_.fetch_sub(1, std::memory_order_release);
  return guard;
}

SQLiteManager::ReadLease SQLiteManager::readConnection() {
  ReadLease lease;
  lease.readerGuard = std::unique_lock(readerLock_);
  if (reader_ != nullptr) {
    lease.db = reader_;
    return lease;
  }
  lease.readerGuard.unlock();
  lease.guard = std::unique_lock(dbLock_);
  lease.db = db_;
  return lease;
}

// A file made with other pages or without incremental vacuums (by an earlier version) is
// converted once, by one full compaction: the page size of a file in write-ahead-log mode is
// fixed, so the file leaves that mode for the compaction (`useWriteAheadLog` sets it again). A
// failed compaction leaves the file as it was; the store works on and tries again at the next
// start. Called with `dbLock_` held; answers the failure's text, empty when there is none.
std::string SQLiteManager::convertFileLayout() {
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
    Statement mode;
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

void SQLiteManager::prepareEventsTable() {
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
      Statement info;
      if (info.prepare(db_, "PRAGMA table_info(Events)") == SQLITE_OK) {
        while (info.step() == SQLITE_ROW) {
          if (!info.columnIsNull(1)) columns.emplace_back(info.columnText(1));
        }
      }
    }
    // Without the table (its creation failed) there is nothing to prepare.
    if (columns.empty()) return;
    conversionFailure = convertFileLayout();
    for (const auto& [column, statement] : kPassColumns) {
      if (std::find(columns.begin(), columns.end(), column) == columns.end()) exec(statement);
    }
    for (const char* statement : kPassIndexes) exec(statement);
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
void SQLiteManager::describeRows(sqlite3* db) {
  struct Described {
    std::int64_t id;
    std::optional<std::int64_t> length;
    std::optional<std::int64_t> startTime;
    int flags;
  };
  std::vector<Described> described;
  {
    Statement select;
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
  Statement update;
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
      const std::string failure = "Failed to execute write statement due to " +
                                  databaseErrorMessage(db);
      if (inTransaction) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw SQLiteManagerError(failure);
    }
  }
  if (inTransaction && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string failure = "Failed to execute write statement due to " +
                                databaseErrorMessage(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw SQLiteManagerError(failure);
  }
}

// A commit appends to the write-ahead log without waiting for the disk: a committed event
// survives the app's end (the log is in the file system), and a power cut can cost only the
// last commits, never the file. Waiting for the disk on each commit would cap the store at a
// few hundred commits a second. Each compaction empties the log (`clearDatabaseDiskSpace`), and
// the log is copied into the file whenever it passes 256 pages (4 MiB).
void SQLiteManager::useWriteAheadLog() {
  std::string failure;
  {
    std::lock_guard guard(dbLock_);
    if (db_ == nullptr) return;
    const std::string autocheckpoint =
        "PRAGMA wal_autocheckpoint=" + std::to_string(kLogPagesBeforeCopy);
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL",
                               autocheckpoint.c_str()}) {
      if (sqlite3_exec(db_, pragma, nullptr, nullptr, nullptr) != SQLITE_OK) {
        failure = std::string("Could not set ") + pragma + " due to " + databaseErrorMessage(db_);
        break;
      }
    }
  }
  if (!failure.empty()) logger_->warning(kEventStoreCategory, __FILE__, __LINE__, failure);
}

bool SQLiteManager::shouldCreateDatabase() {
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
    logger_->info(kEventStoreCategory, __FILE__, __LINE__,
                  std::string("Encountered error (") + error.what() +
                      ") while checking DB for validity.");
  }
  try {
    closeDatabase();
  } catch (const SQLiteManagerError&) {
  }
  logger_->severe(kEventStoreCategory, __FILE__, __LINE__,
                  "Could't open existing DB. Removing the file, which can lead to data loss.");
  if (const auto content = databaseFileContent()) {
    logger_->severe(kEventStoreCategory, __FILE__, __LINE__, "File content: " + *content);
  }
  return true;
}

bool SQLiteManager::openDatabase() {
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
    logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                     "SQLite is compiled without SQLITE_THREADSAFE set to 1: " +
                         std::to_string(threadsafe));
    return false;
  }
  sqlite3* handle = nullptr;
  const int result =
      sqlite3_open_v2(currentPath().c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (result == SQLITE_OK && handle != nullptr) {
    logger_->info(kEventStoreCategory, __FILE__, __LINE__, "DB successfully opened.");
    sqlite3_extended_result_codes(handle, 1);
    addUnsentFunction(handle);
    std::lock_guard guard(dbLock_);
    db_ = handle;
    isConnectionOpen_ = true;
    return true;
  }
  logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                   "SQLITE db failed to open " + std::to_string(result));
  sqlite3_close(handle);
  try {
    closeDatabase();
  } catch (const SQLiteManagerError&) {
  }
  return false;
}

void SQLiteManager::closeDatabase() {
  closeCheckpointer();
  closeReader();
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
    }
  }
  logger_->severe(kEventStoreCategory, __FILE__, __LINE__, failure,
                  SelfMonitoringEventName::coreAgentSqlErrorCreateTable);
}

void SQLiteManager::createTableOnOpenDB(sqlite3* db) {
  // Settings of an empty file; they cost no conversion later.
  for (const char* pragma : kFileLayout) sqlite3_exec(db, pragma, nullptr, nullptr, nullptr);
  if (sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw SQLiteManagerError("Could not create table due to " + databaseErrorMessage(db));
  }
  setCurrentDatabaseVersion(1, db);
}

void SQLiteManager::setCurrentDatabaseVersion(int version, sqlite3* db) {
  logger_->info(kEventStoreCategory, __FILE__, __LINE__,
                "Updating current database version to " + std::to_string(version));
  Statement statement;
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

std::string SQLiteManager::contentSample() {
  return databaseFileContent().value_or("<not-set>").substr(0, kSampledBytes * 2);
}

bool SQLiteManager::checkValidityAndEnsureTableExists(sqlite3* db) {
  logger_->info(kEventStoreCategory, __FILE__, __LINE__, "Checking DB validity.");
  Statement check;
  if (check.prepare(db, "PRAGMA integrity_check;") != SQLITE_OK) {
    logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                     "Could not prepare SQL statement due to " +
                         getDatabaseErrorMessage(db).value_or("not_set") + " - content: " +
                         contentSample(),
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

bool SQLiteManager::ensureEventsTableExists(sqlite3* db) {
  Statement query;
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

std::optional<std::string> SQLiteManager::databaseFileContent() {
  if (mode_ == FilePersistenceMode::memory) {
    logger_->severe(kEventStoreCategory, __FILE__, __LINE__, "No path for the database file available");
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

void SQLiteManager::stop() {
  removeQueue_->sync([] {});
  closeDatabase();
}

// MARK: - Writing (group commit)

namespace {

// The row's text and traits from its event; the failure's text when the event cannot be written.
std::optional<std::string> convert(const BeaconEvent& event, std::string& json,
                                   StoredEventTraits& traits) {
  auto text = EventJson::toJson(event.attributes(), nullptr);
  if (!text) {
    return "Could not convert event data to json format, attributes: " + event.description();
  }
  json = std::move(*text);
  traits = StoredEventTraits::of(event.attributes());
  // Attributes nested deeper than a read accepts are read back as none: such a row is described
  // as a read of it finds it.
  if (nestingDepth(json) >= kDeepNesting && !EventJson::fromJson(json, nullptr).has_value()) {
    traits = StoredEventTraits{};
    traits.rewritten = true;
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<SQLiteManager::PendingRow> SQLiteManager::makeRow(const BeaconEvent& event,
                                                                  bool convertNow) {
  auto row = std::make_shared<PendingRow>();
  if (convertNow) {
    if (auto failure = convert(event, row->json, row->traits)) throw SQLiteManagerError(*failure);
  }
  row->timestamp = event.createdAt() ? event.createdAt()->timeIntervalSince1970()
                                     : timeline_->agentTime().timeIntervalSince1970();
  row->beaconUrl = event.beaconUrl();
  row->applicationId = event.applicationId();
  row->dispatchType = static_cast<int>(event.dispatchType());
  return row;
}

void SQLiteManager::store(BeaconEvent& event) {
  auto row = makeRow(event, true);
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
  std::shared_ptr<PendingRow> row = makeRow(*event, false);
  row->source = event;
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
  const auto end = pending_.begin() +
                   static_cast<std::ptrdiff_t>(std::min(pending_.size(), kRowsPerCommit));
  std::vector<std::shared_ptr<PendingRow>> batch(pending_.begin(), end);
  pending_.erase(pending_.begin(), end);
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
  // Rows whose event cannot be written fail alone, as if they had never been queued.
  std::vector<bool> unwritable(batch.size(), false);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    PendingRow& row = *batch[i];
    if (!row.source) continue;
    if (auto failure = convert(*row.source, row.json, row.traits)) {
      row.error = std::move(*failure);
      unwritable[i] = true;
    }
  }
  const auto failRows = [&](std::size_t from, std::size_t to, const std::string& error) {
    for (std::size_t i = from; i < to; ++i) {
      if (unwritable[i]) continue;
      batch[i]->rowId.reset();
      batch[i]->error = error;
    }
  };
  waitForLogCopy();
  {
    // One transaction per part: a part ends early, after any row, when a sent batch's delete or
    // a send pass waits for the connection, so that the send side never waits for a whole batch.
    // The statement is finalized before the connection is let go, so that a close in between
    // succeeds; the rest of the batch then fails as written without a connection.
    std::unique_lock guard(dbLock_);
    std::size_t next = 0;
    while (next < batch.size()) {
      if (db_ == nullptr) {
        failRows(next, batch.size(), noDatabaseMessage());
        break;
      }
      Statement insert;
      const bool described = passReady_;
      if (insert.prepare(db_, described ? kInsertDescribed : kInsert) != SQLITE_OK) {
        failRows(next, batch.size(),
                 "Could not prepare SQL statement due to " + databaseErrorMessage(db_));
        break;
      }
      const std::size_t partStart = next;
      const bool inTransaction = batch.size() - next > 1 &&
                                 sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
      for (; next < batch.size(); ++next) {
        if (inTransaction && next > partStart &&
            waitingForConnection_.load(std::memory_order_relaxed) > 0) {
          break;
        }
        if (unwritable[next]) continue;
        const auto& row = batch[next];
        insert.bindDouble(1, row->timestamp);
        insert.bindCString(2, row->beaconUrl.c_str());
        insert.bindCString(3, row->applicationId.c_str());
        insert.bindInt(4, row->dispatchType);
        insert.bindText(5, row->json);
        if (described) {
          const StoredEventTraits& traits = row->traits;
          insert.bindInt64(6, static_cast<std::int64_t>(row->json.size()));
          insert.bindInt64(7, traits.startTime);
          insert.bindInt(8, (traits.enriched ? 0 : kUnenriched) |
                                (traits.rewritten ? kRewritten : 0));
        }
        if (insert.step() == SQLITE_DONE) {
          row->rowId = sqlite3_last_insert_rowid(db_);
        } else {
          row->error = "Failed to execute write statement due to " + databaseErrorMessage(db_);
        }
        insert.reset();
        insert.clearBindings();
      }
      insert.finalize();
      if (inTransaction && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        failRows(partStart, next,
                 "Failed to execute write statement due to " + databaseErrorMessage(db_));
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      }
      if (next < batch.size()) {
        // A short wait for the waiters to take the connection (a mutex is not handed over in
        // order); a waiter held up elsewhere is not waited for longer.
        guard.unlock();
        constexpr int kSpins = 256;
        for (int i = 0; i < kSpins && waitingForConnection_.load(std::memory_order_acquire) > 0;
             ++i) {
          platform::spinWaitStep(i, kSpins);
        }
        guard.lock();
      }
    }
  }
  for (std::size_t i = 0; i < batch.size(); ++i) {
    PendingRow& row = *batch[i];
    if (row.done) row.done(row);
  }
}

// MARK: - Reading and deleting

std::vector<BeaconEvent> SQLiteManager::getAllEvents(bool sortedByPriority) {
  // Rows of one dispatch type come in the order they were stored.
  return readEvents(std::string(kSelect) + "\nWHERE unsent(id)" +
                        (sortedByPriority ? kPassOrder : ""),
                    nullptr);
}

// MARK: - Deletes of sent batches

namespace {

void unsentFunction(sqlite3_context* context, int, sqlite3_value** values) {
  auto* manager = static_cast<SQLiteManager*>(sqlite3_user_data(context));
  sqlite3_result_int(context, manager->isUnsent(sqlite3_value_int64(values[0])) ? 1 : 0);
}

}  // namespace

bool SQLiteManager::isUnsent(std::int64_t id) {
  if (!anySending_.load(std::memory_order_acquire)) return true;
  std::lock_guard guard(sendingLock_);
  return !sending_.contains(id);
}

void SQLiteManager::addUnsentFunction(sqlite3* db) {
  sqlite3_create_function_v2(db, "unsent", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, this,
                             &unsentFunction, nullptr, nullptr, nullptr);
}

void SQLiteManager::removeSent(const std::vector<BeaconEvent>& events,
                               std::function<void(const std::string* error)> completion) {
  std::vector<std::int64_t> ids;
  ids.reserve(events.size());
  for (const BeaconEvent& event : events) {
    if (event.id()) ids.push_back(*event.id());
  }
  {
    std::lock_guard guard(sendingLock_);
    sending_.insert(ids.begin(), ids.end());
    anySending_.store(!sending_.empty(), std::memory_order_release);
  }
  removeQueue_->async([this, ids = std::move(ids), completion = std::move(completion)] {
    std::optional<std::string> failure;
    try {
      removeIds(ids);
    } catch (const SQLiteManagerError& error) {
      failure = error.what();
    }
    {
      std::lock_guard readerGuard(readerLock_);
      std::lock_guard guard(sendingLock_);
      for (const std::int64_t id : ids) sending_.erase(id);
      anySending_.store(!sending_.empty(), std::memory_order_release);
    }
    if (completion) completion(failure ? &*failure : nullptr);
  });
}

std::vector<BeaconEvent> SQLiteManager::readEvents(const std::string& sql,
                                                   const std::function<void(Statement&)>& bind) {
  const ReadLease lease = readConnection();
  if (lease.db == nullptr) {
    logger_->warning(kEventStoreCategory, __FILE__, __LINE__,
                     "No active database connection to fetch events");
    throw SQLiteManagerError(noDatabaseMessage());
  }
  sqlite3* db = lease.db;
  Statement select;
  prepare(db, sql, select);
  if (bind) bind(select);
  std::vector<BeaconEvent> events;
  int code = SQLITE_OK;
  while ((code = select.step()) == SQLITE_ROW) {
    bool missing = false;
    for (int column = 0; column < 6; ++column) {
      missing = missing || select.columnIsNull(column);
    }
    if (missing) {
      logger_->warning(kEventStoreCategory, __FILE__, __LINE__, "Skipping read of event due to missing data");
      continue;
    }
    const auto text = [&](int column) { return std::string(select.columnText(column)); };
    const std::string json = text(5);
    events.emplace_back(select.columnInt64(0), platform::Date(select.columnDouble(1)), text(2),
                        text(3), dispatchTypeOfCode(select.columnInt(4)),
                        EventJson::fromJson(json, nullptr).value_or(platform::ValueDict()));
  }
  // A read cut short is a failure, not the end of the rows.
  if (code != SQLITE_DONE) throw SQLiteManagerError(readFailure(db));
  return events;
}

std::vector<std::pair<int, PayloadRows::Row>> SQLiteManager::readRows(const std::string& sql,
                                                      const std::function<void(Statement&)>& bind) {
  const ReadLease lease = readConnection();
  if (lease.db == nullptr) throw SQLiteManagerError(noDatabaseMessage());
  sqlite3* db = lease.db;
  Statement select;
  prepare(db, sql, select);
  bind(select);
  std::vector<std::pair<int, PayloadRows::Row>> rows;
  int code = SQLITE_OK;
  while ((code = select.step()) == SQLITE_ROW) {
    const auto text = [&](int column) { return std::string(select.columnText(column)); };
    PayloadRows::Row row{
        BeaconEvent(select.columnInt64(0), platform::Date(select.columnDouble(1)), text(2), text(3),
                    dispatchTypeOfCode(select.columnInt(4)), platform::ValueDict()),
        text(5), (select.columnInt(6) & kRewritten) != 0};
    if (row.rewritten) {
      row.event.mutableAttributes() =
          EventJson::fromJson(row.text, nullptr).value_or(platform::ValueDict());
    }
    rows.emplace_back(select.columnInt(4), std::move(row));
  }
  if (code != SQLITE_DONE) throw SQLiteManagerError(readFailure(db));
  return rows;
}

std::unique_ptr<EventSendPass> SQLiteManager::beginSendPass() {
  std::int64_t lastId = 0;
  std::int64_t unreadable = 0;
  const auto survey = [&](sqlite3* db) {
    Statement last;
    prepare(db, "SELECT MAX(id) FROM Events", last);
    if (last.step() == SQLITE_ROW) lastId = last.columnInt64(0);
    Statement missing;
    prepare(db,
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
    const ReadLease lease = readConnection();
    sqlite3* db = lease.db;
    if (db == nullptr || !passReady_) return nullptr;
    Statement check;
    prepare(db, std::string("SELECT 1 FROM Events WHERE ") + kUndescribed + " LIMIT 1", check);
    undescribed = check.step() == SQLITE_ROW;
    if (!undescribed) survey(db);
  }
  if (undescribed) {
    const auto guard = lockBeforeTheWriter();
    if (db_ == nullptr || !passReady_) return nullptr;
    describeRows(db_);
    survey(db_);
  }
  for (std::int64_t i = 0; i < unreadable; ++i) {
    logger_->warning(kEventStoreCategory, __FILE__, __LINE__, "Skipping read of event due to missing data");
  }
  return std::unique_ptr<EventSendPass>(new EventSendPass(*this, lastId));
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
  return "dispatchType NOT IN (1, 2)";
}

}  // namespace

std::vector<BeaconEvent> EventSendPass::outdatedEvents(std::int64_t oldestKeptStartTime) {
  return manager_.readEvents(
      std::string(kSelect) +
          " INDEXED BY EventsStartTime\nWHERE startTime < ? AND (flags & 2) = 0 AND id <= ?" +
          kUnsent +
          kPassOrder,
      [&](SQLiteManager::Statement& s) {
        s.bindInt64(1, oldestKeptStartTime);
        s.bindInt64(2, lastId_);
      });
}

void EventSendPass::removeOutdated(std::int64_t oldestKeptStartTime) {
  manager_.runDelete(std::string("DELETE\nFROM Events\nWHERE startTime < ? AND (flags & 2) = 0 "
                                 "AND id <= ?") + kUnsent,
                     [&](SQLiteManager::Statement& s) {
                       s.bindInt64(1, oldestKeptStartTime);
                       s.bindInt64(2, lastId_);
                     });
  manager_.clearDatabaseDiskSpace();
}

std::vector<BeaconEvent> EventSendPass::unenrichedEvents() {
  return manager_.readEvents(
      std::string(kSelect) +
          " INDEXED BY EventsAttention\nWHERE flags IS NOT 0 AND (flags & 3) = 1 AND id <= ?" +
          kUnsent +
          kPassOrder,
      [&](SQLiteManager::Statement& s) { s.bindInt64(1, lastId_); });
}

std::vector<BeaconEvent> EventSendPass::allEvents() {
  return manager_.readEvents(
      std::string(kSelect) + "\nWHERE (flags & 2) = 0 AND id <= ?" + kUnsent + kPassOrder,
      [&](SQLiteManager::Statement& s) { s.bindInt64(1, lastId_); });
}

std::optional<DispatchType> EventSendPass::beaconType() {
  if (beaconType_) return beaconType_;
  for (const DispatchType type : {DispatchType::instant, DispatchType::priority,
                                  DispatchType::normal}) {
    const auto rows = manager_.readRows(
        std::string(kSelectRows) + "\nWHERE " +
            codesOf(type) + " AND (flags & 2) = 0 AND id <= ?" + kUnsent + kPassOrder +
            " LIMIT 1",
        [&](SQLiteManager::Statement& s) { s.bindInt64(1, lastId_); });
    if (!rows.empty()) return beaconType_ = type;
  }
  return std::nullopt;
}

std::vector<PayloadRows::Row> EventSendPass::next(std::int64_t spaceLeft,
                                                  std::int64_t maxEventSize) {
  const auto type = beaconType();
  if (!type) return {};
  const std::string filter =
      "\nWHERE " + codesOf(*type) + " AND (flags & 2) = 0 AND id <= ?" + kUnsent;
  constexpr const char* kAfter = " AND (dispatchType < ? OR (dispatchType = ? AND id > ?))";
  const std::string limit = std::string(kPassOrder) + " LIMIT " + std::to_string(kRowsPerStep);
  const auto bindAfter = [&](SQLiteManager::Statement& s) {
    s.bindInt64(1, lastId_);
    s.bindInt(2, afterCode_);
    s.bindInt(3, afterCode_);
    s.bindInt64(4, afterId_);
  };
  std::vector<std::pair<int, Row>> rows;
  if (!started_) {
    rows = manager_.readRows(kSelectRows + filter + limit,
                             [&](SQLiteManager::Statement& s) { s.bindInt64(1, lastId_); });
  } else if (manager_.shortestTextFits(spaceLeft)) {
    rows = manager_.readRows(
        kSelectRows + filter + kAfter +
            " AND ((flags & 4) != 0 OR textLength + 1 <= ? OR textLength >= ?)" + limit,
        [&](SQLiteManager::Statement& s) {
          bindAfter(s);
          s.bindInt64(5, spaceLeft);
          s.bindInt64(6, maxEventSize);
        });
  } else {
    // No stored text fits the room left: only rewritten rows and rows over the event limit can
    // still come, each found by its own index instead of by walking the rest of the backlog.
    auto rewritten = manager_.readRows(
        kSelectRowColumns + std::string(" INDEXED BY EventsAttention") + filter + kAfter +
            " AND flags IS NOT 0 AND (flags & 4) != 0" + limit,
        bindAfter);
    auto oversized = manager_.readRows(
        kSelectRowColumns + std::string(" INDEXED BY EventsLength") + filter + kAfter +
            " AND textLength >= ? AND (flags & 4) = 0" + limit,
        [&](SQLiteManager::Statement& s) {
          bindAfter(s);
          s.bindInt64(5, maxEventSize);
        });
    // Both in the order of the pass; merged, the first of them.
    const auto before = [](const std::pair<int, Row>& a, const std::pair<int, Row>& b) {
      return a.first != b.first ? a.first > b.first : *a.second.event.id() < *b.second.event.id();
    };
    rows.reserve(rewritten.size() + oversized.size());
    std::merge(std::make_move_iterator(rewritten.begin()), std::make_move_iterator(rewritten.end()),
               std::make_move_iterator(oversized.begin()), std::make_move_iterator(oversized.end()),
               std::back_inserter(rows), before);
    if (rows.size() > static_cast<std::size_t>(kRowsPerStep)) {
      rows.erase(rows.begin() + kRowsPerStep, rows.end());
    }
  }
  started_ = true;
  std::vector<Row> result;
  result.reserve(rows.size());
  for (auto& [code, row] : rows) {
    afterCode_ = code;
    afterId_ = *row.event.id();
    result.push_back(std::move(row));
  }
  return result;
}

bool SQLiteManager::shortestTextFits(std::int64_t spaceLeft) {
  const ReadLease lease = readConnection();
  if (lease.db == nullptr) throw SQLiteManagerError(noDatabaseMessage());
  sqlite3* db = lease.db;
  Statement shortest;
  prepare(db,
          "SELECT textLength FROM Events INDEXED BY EventsLength WHERE textLength IS NOT NULL AND "
          "unsent(id) ORDER BY textLength LIMIT 1",
          shortest);
  if (shortest.step() != SQLITE_ROW) return false;
  return shortest.columnInt64(0) < spaceLeft;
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
