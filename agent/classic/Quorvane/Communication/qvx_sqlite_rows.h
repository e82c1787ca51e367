#pragma once

// The classic store's rows, for the layer's own files only: how record fields are bound and read
// back, the column tables of the measurement and session tables and the statements made of them,
// and the layer's statement with its thread's last failure.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "agent/classic/Quorvane/Communication/qvx_sqlite_abstraction_layer.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/ios-core/Persistence/Database/sqlite_statement.h"

namespace qvx {

namespace sqlite_rows {

// ---- binding and reading ----
void bindDate(const std::optional<platform::Date>& date, sqlite3_stmt* query, int parm);
void bindDouble(const std::optional<double>& value, sqlite3_stmt* query, int parm);
void bindInt(int32_t value, sqlite3_stmt* query, int parm);
void bindInt64(int64_t value, sqlite3_stmt* query, int parm);
void bindUInt64(uint64_t value, sqlite3_stmt* query, int parm);
void bindText(const std::optional<std::string>& text, sqlite3_stmt* query, int parm);
// The session's visitor id, session id and sequence as parameters 1 to 3.
void bindIdentity(const QVXSessionIdentificationProtocol& session, sqlite3_stmt* query);
platform::Date readDate(sqlite3_stmt* row, int column);
std::string readText(sqlite3_stmt* row, int column);
uint64_t readUInt64(sqlite3_stmt* row, int column);

// One column of a record's table: how a record's field is bound and read back.
template <class Record>
struct Column {
  const char* name;
  // Null: named by the statements but never bound (NULL).
  std::function<void(const Record&, sqlite3_stmt*, int)> bind;
  // Null: never read. Not called for NULL, except for the key columns read without that test.
  std::function<void(Record&, sqlite3_stmt*, int)> read;
};
using MeasurementColumn = Column<QVXMeasurement>;
using SessionColumn = Column<QVXSessionInfo>;

// ---- the measurement table ----
const std::vector<MeasurementColumn>& measurementColumns();
std::string allMeasurementsForSessionSql();
std::string measurementsForSessionSql();
std::string measurementsForSessionWithEnlcosingTagSql();
const std::string& measurementInsertSql();
// Action and lifecycle kinds (1, 6, 20, 21, 22).
bool isActionOrLifecycle(int64_t type);
std::string describeList(const QVXMeasurementList& list);

// ---- the session table ----
const SessionColumn& sessionColumn(const std::string& name);
// Columns of the insert and of the update, in parameter order; of the select, in result order.
extern const std::vector<std::string>& kSessionInsertColumns;
extern const std::vector<std::string>& kSessionUpdateColumns;
extern const std::vector<std::string>& kSessionSelectColumns;
const std::string& sessionInsertSql();
const std::string& sessionUpdateSql();
const std::string& sessionSelectSql();

// Executes SQL without results, holding the connection's mutex so that the error read belongs to
// it; empty on success, else SQLite's message.
std::optional<std::string> execute(sqlite3* db, const char* sql);

// The last failure of a statement on the calling thread.
QVXSqliteAbstractionLayer::Failure& lastFailureOfThread();

}  // namespace sqlite_rows

// A statement of this layer: a failed prepare or run is also the thread's last failure.
struct QVXSqliteAbstractionLayer::Statement : SQLiteStatement {
  Statement(sqlite3* db, const std::string& sql) {
    if (const int code = prepare(db, sql); code != SQLITE_OK) sqlite_rows::lastFailureOfThread() = {code, error()};
  }
  // As SQLiteStatement::run.
  int run() {
    const int changes = SQLiteStatement::run();
    if (changes < 0) sqlite_rows::lastFailureOfThread() = {errorCode(), error()};
    return changes;
  }
};

template <class Result, class Body>
Result QVXSqliteAbstractionLayer::withStatement(const std::string& sql, const char* openFailure,
                                                const char* prepareFailure, Body&& body) {
  // A failure answers -1 for counts and nothing for reads.
  const auto failed = [] {
    if constexpr (std::is_same_v<Result, int>) {
      return -1;
    } else {
      return Result();
    }
  };
  std::shared_lock lock(rwLock_);
  if (const int code = openDbLocked(); code != 0) {
    sqlite_rows::lastFailureOfThread() = {code, "Database not open"};
    QVXLog(Severe, database, "%s", openFailure);
    return failed();
  }
  Statement query(db_, sql);
  if (!query.ok()) {
    QVXLog(Severe, database, prepareFailure, query.error());
    return failed();
  }
  return body(query);
}

}  // namespace qvx
