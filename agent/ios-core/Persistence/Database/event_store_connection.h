#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/foundation/values/value.h"

struct sqlite3;

namespace qvx {

class LoggerProtocol;
class SQLiteStatement;

// Every failure of the database layer: the text says what went wrong.
class SQLiteManagerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the event database lives in a file or in memory.
enum class FilePersistenceMode { disk, memory };

// The bytes as lower-case hexadecimal text, two digits per byte.
std::string hexString(const platform::Bytes& bytes);
std::string hexString(std::string_view bytes);

// "<SQLite message> - Extended Code: <code>"; nothing without a handle.
std::optional<std::string> getDatabaseErrorMessage(sqlite3* db);

// The size of the event database file and its limit.
class DatabaseFileManager {
 public:
  virtual ~DatabaseFileManager() = default;
  // The size of the database on disk (the file and its write-ahead log); 0 when it cannot be read.
  virtual std::int64_t currentFileSizeInBytes() const = 0;
  virtual std::int64_t maxFileSizeInBytes() const = 0;
};

// Where the event database lies, and the removal of the files of every version.
class SQLiteDatabaseFileManager final : public DatabaseFileManager {
 public:
  SQLiteDatabaseFileManager(std::string databasePrefix, std::string agentVersion,
                            std::optional<std::string> customBaseDirectory = std::nullopt);

  // The base directory without a trailing "/", then "/", the prefix, the version, ".sqlite".
  std::string currentDatabasePath() const;
  bool databaseFileExists() const;
  std::int64_t currentFileSizeInBytes() const override;
  std::int64_t maxFileSizeInBytes() const override;
  // The first `length` bytes of the file; nothing (with the error text) when it cannot be read.
  std::optional<platform::Bytes> leadingBytes(std::size_t length, std::string* error) const;
  // Deletes every entry of the base directory whose name begins with the prefix, through no
  // symbolic link (a linked base directory cannot be listed; a link among the entries goes
  // itself); throws the first failure (listing or deletion).
  void cleanDatabaseFiles() const;
  const std::string& databasePrefix() const { return databasePrefix_; }

 private:
  std::string baseDirectory() const;

  std::string databasePrefix_;
  std::string agentVersion_;
  std::optional<std::string> customBaseDirectory_;
};

// What the writer waits for before it begins a transaction: a copy of the write-ahead log into
// the file that the log's length has asked for. The file upkeep answers it.
class LogCopyWait {
 public:
  virtual void waitForLogCopy() = 0;

 protected:
  ~LogCopyWait() = default;
};

// The event store's own connection to its file: opening, checking and replacing the file, its
// layout and the send pass's columns, closing, and the lock every use of the handle holds. The
// writer, the send pass's reader and the file upkeep each work on it (and on connections of their
// own) with locks of their own.
//
// Lock order: the reader's `readerLock_` comes first, then this connection's `openLock_` and then
// its `dbLock_`, then the upkeep's `checkpointLock_` or this connection's `handOverLock_`, and the
// reader's `sendingLock_` last; the writer's `pendingLock_` is never held while another lock of
// the store is taken.
//
// The file: "QVEvents_<agent version>.sqlite" in the app's tmp folder. An existing file is checked
// (PRAGMA integrity_check, the Events table); an unusable one is logged with its first
// kSampledBytes bytes in hexadecimal and every "QVEvents_" file is deleted before a new one is
// made. The file uses the write-ahead log with synchronous=NORMAL: a commit appends to the log
// without waiting for the disk, so a committed event survives the app's end and a power cut may
// cost the last commits, never the file. A new file gets pages of 16 KiB and incremental auto
// vacuum (kFileLayout); a file of an earlier build is converted once when the store starts, and
// when another connection holds it the conversion fails without changing it and is tried again at
// the next start (the store works on either layout).
class EventStoreConnection {
 public:
  // What the other parts keep on the connection, told as it opens and closes.
  struct Hooks {
    // A new handle, before anyone else uses it.
    std::function<void(sqlite3*)> opened;
    // Before the handle closes, without a lock held: the connections beside it go first.
    std::function<void()> closing;
    // Under `dbLock_`, just before the handle closes: the statements kept on it are finalized.
    std::function<void()> finalizing;
  };

  EventStoreConnection(FilePersistenceMode mode, SQLiteDatabaseFileManager fileManager,
                       std::shared_ptr<LoggerProtocol> logger);
  EventStoreConnection(const EventStoreConnection&) = delete;
  EventStoreConnection& operator=(const EventStoreConnection&) = delete;

  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  // Opens the database, checks an existing file and replaces it when it is unusable, and gives it
  // the write-ahead log. Never throws: failures are logged and leave it without a handle. Answers
  // whether the store keeps a file (the connections beside this one need one).
  bool open();
  // Closes the handle (after the hooks); throws when SQLite refused (it is forgotten all the same).
  void close();

  bool isOpen() const;
  // "No database: Connection open: <true|false>".
  std::string noDatabaseMessage() const;
  const SQLiteDatabaseFileManager& fileManager() const { return fileManager_; }
  // The file's path, or ":memory:".
  std::string currentPath() const;

  // `dbLock_`: every use of `handle()` holds it.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock(dbLock_); }
  // Null without a connection; read under `dbLock_`.
  sqlite3* handle() const { return db_; }
  // The same, under `dbLock_`; throws noDatabaseMessage() without a connection.
  sqlite3* handleOrThrow() const;
  // The table has the columns and indexes of the send pass (written under `dbLock_`).
  bool passReady() const { return passReady_; }

  // `dbLock_` for the send side: the writer sees it waiting, commits what it wrote and lets go.
  std::unique_lock<std::mutex> lockBeforeTheWriter();
  bool sendSideWaiting(std::memory_order order) const {
    return waitingForConnection_.load(order) > 0;
  }
  // `dbLock_` taken by the writer.
  std::unique_lock<std::mutex> lockForTheWriter();
  // The times the writer took the connection; read while the upkeep still holds it.
  std::uint64_t writerTurn() const { return writerTurns_.load(); }
  // A writer that waits for the connection takes it once before the upkeep goes on (`turn`: see
  // writerTurn).
  void letWritersIn(std::uint64_t turn);

  // "<SQLite message> - Extended Code: <code>, db file exists: <true|false>".
  std::string databaseErrorMessage(sqlite3* db) const;
  // The message of a read whose step failed before the last row.
  std::string readFailure(sqlite3* db) const;
  // Compiles the statement; throws "Could not prepare SQL statement due to ..." when it fails.
  void prepare(sqlite3* db, const std::string& sql, SQLiteStatement& statement) const;
  // The integer that a one-row statement (a PRAGMA, a count) answers; throws when it cannot be
  // read. On the store's own handle: run under dbLock.
  std::int64_t integerValue(const char* sql) const { return integerValue(db_, sql); }
  std::int64_t integerValue(sqlite3* db, const char* sql) const;
  // Called under dbLock: gives every row written without the send pass's columns its length,
  // start time and flags.
  void describeRows(sqlite3* db);

 private:
  // Adds the columns and indexes of the send pass (and converts the file's layout)
  // when the file predates them; describes rows that lack them.
  void prepareEventsTable();
  std::string convertFileLayout();
  bool shouldCreateDatabase();
  void createDatabase();
  bool openDatabase();
  void createTableOnOpenDB(sqlite3* db);
  void useWriteAheadLog();
  void setCurrentDatabaseVersion(int version, sqlite3* db);
  bool checkValidityAndEnsureTableExists(sqlite3* db);
  bool ensureEventsTableExists(sqlite3* db);
  std::optional<std::string> databaseFileContent();
  std::string contentSample();

  FilePersistenceMode mode_;
  SQLiteDatabaseFileManager fileManager_;
  std::shared_ptr<LoggerProtocol> logger_;
  Hooks hooks_;

  sqlite3* db_ = nullptr;
  bool isConnectionOpen_ = false;
  std::atomic<bool> passReady_{false};
  // `openLock_` serialises opening; `dbLock_` every use of the handle (the handle and the open
  // flag are written under both, `openLock_` first).
  std::mutex openLock_;
  mutable std::mutex dbLock_;
  // Threads of the send side waiting for `dbLock_`; the writer ends its transaction for them.
  std::atomic<int> waitingForConnection_{0};
  // The writer's threads waiting for `dbLock_`: the upkeep lets them go first between its slices
  // (letWritersIn), waiting on `handedOver_` while `upkeepWaiting_` until the writer has taken
  // the connection once more (`writerTurns_` counts the times it took it).
  std::atomic<int> writersWaiting_{0};
  std::atomic<std::uint64_t> writerTurns_{0};
  std::atomic<bool> upkeepWaiting_{false};
  std::mutex handOverLock_;
  std::condition_variable handedOver_;
  static constexpr std::chrono::milliseconds kHandOverWait{50};
};

}  // namespace qvx
