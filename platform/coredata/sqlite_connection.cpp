/*
 * Wraps one SQLite handle together with the statements prepared on it. Work flows from open to
 * statement, which hands out a cached statement, then through bindValue into run or the caller's
 * own stepping. The cache owns the statements, so pointers given out earlier die in trimCache and
 * in the destructor. Beside this the connection remembers which columns may hold values;
 * dataChangedElsewhere drops that knowledge once the file's data version moves, and a generation
 * counter shows that it changed.
 */
#include "platform/coredata/sqlite_connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace platform::coredata_detail {

namespace {
// How long a statement waits for another connection's lock.
constexpr int kBusyTimeoutMs = 5000;

NSError sqliteError(int code, const std::string& message) {
  return NSError(NSSQLiteErrorDomain, code,
                 ValueDict{{NSLocalizedFailureReasonErrorKey, Value(message)}});
}
}  // namespace

// Statements are finalized first: sqlite3_close_v2 would otherwise keep the handle alive until its
// last statement is gone.
Connection::~Connection() {
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

std::unique_ptr<Connection> Connection::open(const std::string& hostPath,
                                             std::optional<NSError>* error) {
  // The file is made here, readable and writable by its owner only; SQLite gives the "-wal" and
  // "-shm" files the mode of the database file.
  int fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) {
      *error = NSError("NSPOSIXErrorDomain", errno,
                       ValueDict{{NSLocalizedFailureReasonErrorKey, Value(std::strerror(errno))}});
    }
    return nullptr;
  }
  ::close(fd);
  // Owned before the handle exists, so the early return below closes whatever SQLite has set: a
  // failed sqlite3_open_v2 usually still hands back a handle, which also supplies the message. No
  // create flag is passed, since the file was made above.
  std::unique_ptr<Connection> connection(new Connection);
  int rc = sqlite3_open_v2(hostPath.c_str(), &connection->db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    if (error) {
      *error = sqliteError(rc, connection->db_ ? sqlite3_errmsg(connection->db_)
                                               : sqlite3_errstr(rc));
    }
    return nullptr;
  }
  sqlite3_extended_result_codes(connection->db_, 1);
  sqlite3_busy_timeout(connection->db_, kBusyTimeoutMs);
  return connection;
}

NSError Connection::lastError() const {
  return sqliteError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

// The exact SQL text is the key, so asking for the same text again returns the same statement and
// resets it, ending an iteration still running on it. A text that fails to compile is not cached.
sqlite3_stmt* Connection::statement(const std::string& sql, std::optional<NSError>* error) {
  if (auto it = statements_.find(sql); it != statements_.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc != SQLITE_OK) {
    if (error) *error = lastError();
    sqlite3_finalize(statement);
    return nullptr;
  }
  statements_.emplace(sql, statement);
  return statement;
}

bool Connection::exec(const std::string& sql, std::optional<NSError>* error) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    if (error) *error = sqliteError(sqlite3_extended_errcode(db_), message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return false;
  }
  return true;
}

// Rows that do come back are stepped over and discarded. The reset on both paths lets the caller
// bind and run the same statement again; it leaves the bindings in place.
bool Connection::run(sqlite3_stmt* statement, std::optional<NSError>* error) {
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    if (error) *error = lastError();
    sqlite3_reset(statement);
    return false;
  }
  sqlite3_reset(statement);
  return true;
}

bool Connection::checkpointTruncatingLog() {
  if (sqlite3_get_autocommit(db_) == 0) return false;
  // With no wait, a lock held elsewhere makes the checkpoint return busy at once instead of after
  // up to 5000 ms. The usual timeout is put back before the result is looked at, so both outcomes
  // restore it.
  sqlite3_busy_timeout(db_, 0);
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  return rc == SQLITE_OK;
}

void Connection::trimCache() {
  // At 255 statements nothing happens; at 256 the whole cache goes, and later calls prepare again.
  if (statements_.size() < 256) return;
  for (auto& [text, old] : statements_) sqlite3_finalize(old);
  statements_.clear();
}

const std::vector<bool>* Connection::columnsInUse(const void* table) const {
  const auto it = columnsInUse_.find(table);
  return it == columnsInUse_.end() ? nullptr : &it->second;
}

void Connection::setColumnsInUse(const void* table, std::vector<bool> columns) {
  columnsInUse_.insert_or_assign(table, std::move(columns));
  ++columnsGeneration_;
}

// The first successful read only sets the baseline and answers false. After a stored 3, reading 3
// answers false and reading 4 answers true. A failed read also clears the baseline, so the next
// good one starts over.
bool Connection::dataChangedElsewhere() {
  sqlite3_stmt* version = statement("PRAGMA data_version", nullptr);
  std::optional<std::int64_t> now;
  if (version != nullptr && sqlite3_step(version) == SQLITE_ROW) now = sqlite3_column_int64(version, 0);
  if (version != nullptr) sqlite3_reset(version);
  // A version that cannot be read counts as changed.
  const bool changed = !now || (dataVersion_ && *dataVersion_ != *now);
  dataVersion_ = now;
  if (changed && !columnsInUse_.empty()) {
    columnsInUse_.clear();
    ++columnsGeneration_;
  }
  return changed;
}

void bindValue(sqlite3_stmt* statement, int index, const Value& value, bool borrowed) {
  const auto keep = borrowed ? SQLITE_STATIC : SQLITE_TRANSIENT;
  switch (value.kind()) {
    case Value::Kind::Bool:
      sqlite3_bind_int(statement, index, *value.asBool() ? 1 : 0);
      break;
    case Value::Kind::Int:
      sqlite3_bind_int64(statement, index, *value.asInt64());
      break;
    case Value::Kind::UInt: {
      const std::uint64_t n = *value.asUInt64();
      // SQLite integers are signed 64-bit. 9223372036854775807 still binds as an integer; one more
      // would turn negative in the cast, so it binds as a real, which may round.
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        sqlite3_bind_int64(statement, index, static_cast<std::int64_t>(n));
      } else {
        sqlite3_bind_double(statement, index, static_cast<double>(n));
      }
      break;
    }
    case Value::Kind::Real:
      sqlite3_bind_double(statement, index, *value.asDouble());
      break;
    case Value::Kind::String: {
      const std::string* text = value.stringPtr();
      sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), keep);
      break;
    }
    case Value::Kind::Data: {
      const Bytes* bytes = value.bytesPtr();
      // An empty buffer may have a null data pointer, which sqlite3_bind_blob would store as NULL;
      // the zero-length blob keeps empty data distinct from no data.
      if (bytes->empty()) {
        sqlite3_bind_zeroblob(statement, index, 0);
        break;
      }
      sqlite3_bind_blob(statement, index, bytes->data(), static_cast<int>(bytes->size()), keep);
      break;
    }
    case Value::Kind::Date:
      sqlite3_bind_double(statement, index, value.asDate()->timeIntervalSinceReferenceDate());
      break;
    default:
      sqlite3_bind_null(statement, index);
      break;
  }
}

}  // namespace platform::coredata_detail
