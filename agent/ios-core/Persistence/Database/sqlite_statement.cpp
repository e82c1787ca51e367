/*
 * Runs one SQLite statement, holding the connection's mutex wherever a result must be paired with
 * the message or change count that the whole connection shares.
 */
#include "agent/ios-core/Persistence/Database/sqlite_statement.h"

namespace qvx {

int SQLiteStatement::prepare(sqlite3* db, const char* sql) {
  finalize();
  db_ = db;
  sqlite3_mutex* mutex = sqlite3_db_mutex(db);
  sqlite3_mutex_enter(mutex);
  const int code = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
  if (code != SQLITE_OK) {
    errorCode_ = code;
    // Copied before the mutex is released, because a later call on the connection may overwrite
    // SQLite's message.
    error_ = sqlite3_errmsg(db);
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
  sqlite3_mutex_leave(mutex);
  return code;
}

void SQLiteStatement::finalize() {
  sqlite3_finalize(statement_);
  statement_ = nullptr;
}

SQLiteStatement::Step SQLiteStatement::stepReadingChanges() {
  sqlite3_mutex* mutex = sqlite3_db_mutex(db_);
  sqlite3_mutex_enter(mutex);
  Step result;
  result.code = sqlite3_step(statement_);
  result.changes = sqlite3_changes(db_);
  if (result.code != SQLITE_ROW && result.code != SQLITE_DONE) result.error = sqlite3_errmsg(db_);
  sqlite3_mutex_leave(mutex);
  return result;
}

int SQLiteStatement::run() {
  const Step result = stepReadingChanges();
  // The reset can come first since result already holds its own copies; a statement that answers a
  // row also ends in -1, with an empty message.
  reset();
  if (result.code != SQLITE_DONE) {
    errorCode_ = result.code;
    error_ = result.error;
    return -1;
  }
  return result.changes;
}

}  // namespace qvx
