#pragma once

// One prepared SQLite statement, finalised with the object: the one statement type of the event
// store and of the classic measurement store. It logs nothing: each caller words and logs its own
// failures (from error(), or from the connection's message).

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qvx {

class SQLiteStatement {
 public:
  // A step with what the connection said about it.
  struct Step {
    int code = SQLITE_OK;
    int changes = 0;    // the connection's change count after the step
    std::string error;  // SQLite's message when the code is neither a row nor done
  };

  SQLiteStatement() = default;
  // Prepares at once; see prepare.
  SQLiteStatement(sqlite3* db, const std::string& sql) { prepare(db, sql); }
  ~SQLiteStatement() { finalize(); }
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;

  // Compiles `sql` (up to its first NUL) on `db`, finalising any earlier statement, while holding
  // the connection's mutex; SQLite's code. On failure there is no statement and error() holds
  // SQLite's message.
  int prepare(sqlite3* db, const char* sql);
  int prepare(sqlite3* db, const std::string& sql) { return prepare(db, sql.c_str()); }
  bool ok() const { return statement_ != nullptr; }
  void finalize();

  // The raw statement, for helpers that bind or read columns themselves.
  sqlite3_stmt* handle() const { return statement_; }
  // The code and message of the last failed prepare or run.
  int errorCode() const { return errorCode_; }
  const std::string& error() const { return error_; }

  // Parameters count from 1. Texts are not copied: they must stay until the last step.
  void bindInt(int index, int value) { sqlite3_bind_int(statement_, index, value); }
  void bindInt64(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
  void bindDouble(int index, double value) { sqlite3_bind_double(statement_, index, value); }
  void bindNull(int index) { sqlite3_bind_null(statement_, index); }
  void bindText(int index, std::string_view text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  // The text up to its first NUL.
  void bindCString(int index, const char* text) {
    sqlite3_bind_text(statement_, index, text, -1, SQLITE_STATIC);
  }

  // One step; SQLite's code.
  int step() { return sqlite3_step(statement_); }
  // One step holding the connection's mutex together with the reading of the change count and the
  // error, so that another thread's statement cannot come between them.
  Step stepReadingChanges();
  // Steps a statement without rows and resets it: the changes, or -1 with the error set.
  int run();
  void reset() { sqlite3_reset(statement_); }
  void clearBindings() { sqlite3_clear_bindings(statement_); }

  // Columns count from 0, in the row the last step answered.
  bool columnIsNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
  }
  int columnInt(int column) const { return sqlite3_column_int(statement_, column); }
  std::int64_t columnInt64(int column) const { return sqlite3_column_int64(statement_, column); }
  double columnDouble(int column) const { return sqlite3_column_double(statement_, column); }
  int columnBytes(int column) const { return sqlite3_column_bytes(statement_, column); }
  // The column as text (empty for NULL), valid until the next step, reset or finalize.
  std::string_view columnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    if (text == nullptr) return {};
    return std::string_view(text,
                            static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  int errorCode_ = SQLITE_OK;
  std::string error_;
};

// Resets a statement that is kept for its next use, whichever way this use ends (a failed step or
// an exception too): a kept read's transaction ends with the read, and the next use binds its own
// parameters.
struct ResetAfterUse {
  SQLiteStatement& statement;
  ~ResetAfterUse() { statement.reset(); }
};

}  // namespace qvx
