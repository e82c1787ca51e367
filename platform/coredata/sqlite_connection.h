#pragma once

// The store's one SQLite connection, with a cache of prepared statements. Every value is bound;
// names in statements come only from the object model.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"

namespace platform {

inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char* NSSQLiteErrorDomain = "NSSQLiteErrorDomain";
// Codes of the store's own failures, in NSCocoaErrorDomain.
inline constexpr int64_t NSPersistentStoreInvalidTypeError = 134000;
inline constexpr int64_t NSPersistentStoreIncompatibleVersionHashError = 134100;
inline constexpr int64_t NSMigrationError = 134110;
inline constexpr int64_t NSPersistentStoreOpenError = 134080;

namespace coredata_detail {

// The identifier of a table or column, in double quotes (the names come from the model, which
// admits letters, digits and "_" only).
inline std::string quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// Opened without SQLite's own locking: every use is under the store's lock.
class Connection {
 public:
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens (creating it, mode 0600) the database file at `hostPath`; null with `error` set.
  static std::unique_ptr<Connection> open(const std::string& hostPath, std::optional<NSError>* error);

  sqlite3* handle() const { return db_; }
  // A prepared statement kept for reuse (reset, bindings cleared); null with `error` set.
  sqlite3_stmt* statement(const std::string& sql, std::optional<NSError>* error);
  // Drops the kept statements once they are many (statements that differ only by the length of
  // a list are); call only while no statement is in use.
  void trimCache();
  // Runs statements without results; false with `error` set.
  bool exec(const std::string& sql, std::optional<NSError>* error);
  // Runs one statement without results, kept prepared; false with `error` set.
  bool runCached(const std::string& sql, std::optional<NSError>* error) {
    sqlite3_stmt* prepared = statement(sql, error);
    return prepared != nullptr && run(prepared, error);
  }
  // The error of the connection's last failure.
  NSError lastError() const;
  // Steps a statement without rows to its end (and resets it); false with `error` set.
  bool run(sqlite3_stmt* statement, std::optional<NSError>* error);
  int variableLimit() const { return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1); }
  // Copies the write-ahead log into the file, syncs the file and truncates the log to nothing:
  // every commit is kept. Gives up at once (false) when a transaction of this connection is open
  // or another connection holds the log, instead of waiting for it.
  bool checkpointTruncatingLog();

  // Which columns of a table (by `table`, an opaque key) some row may hold a value in: those
  // counted once and those written through this connection since (a superset: a row deleted or
  // rolled back leaves its columns marked). Every other column is NULL in every row. Null while
  // not known.
  const std::vector<bool>* columnsInUse(const void* table) const;
  void setColumnsInUse(const void* table, std::vector<bool> columns);
  // Marks a column written with a value.
  void noteColumnInUse(const void* table, std::size_t column) {
    auto it = columnsInUse_.find(table);
    if (it == columnsInUse_.end() || column >= it->second.size() || it->second[column]) return;
    it->second[column] = true;
    ++columnsGeneration_;
  }
  // Changes whenever the known columns change.
  std::uint64_t columnsGeneration() const { return columnsGeneration_; }
  // Reads the file's data version (which another connection's commit changes): when it differs
  // from the one last read, what is known of columns in use is dropped and the answer is true.
  bool dataChangedElsewhere();

 private:
  Connection() = default;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::unordered_map<const void*, std::vector<bool>> columnsInUse_;
  std::uint64_t columnsGeneration_ = 0;
  std::optional<std::int64_t> dataVersion_;
};

// Binds a value as the store keeps it: Booleans as 0 or 1, dates as seconds since 2001-01-01,
// data as a blob, none and null as NULL. A `borrowed` text or blob is not copied: the value must
// outlive every step of the statement until it is reset (statement() clears the bindings before
// the statement is used again).
void bindValue(sqlite3_stmt* statement, int index, const Value& value, bool borrowed = false);

}  // namespace coredata_detail
}  // namespace platform
