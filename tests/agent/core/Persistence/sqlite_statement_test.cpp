#include "agent/ios-core/Persistence/Database/sqlite_statement.h"

#include <gtest/gtest.h>

#include <string>

namespace qvx {
namespace {

class SQLiteStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db_, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(db_); }

  sqlite3* db_ = nullptr;
};

// The stores word their own failures from these: the code and SQLite's message of a failed
// prepare or run, and the changes of a run that went through.
TEST_F(SQLiteStatementTest, FailuresKeepCodeAndMessageAndRunsAnswerTheirChanges) {
  SQLiteStatement broken(db_, "SELEC nothing");
  EXPECT_FALSE(broken.ok());
  EXPECT_EQ(broken.errorCode(), SQLITE_ERROR);
  EXPECT_NE(broken.error().find("syntax error"), std::string::npos) << broken.error();

  SQLiteStatement insert(db_, "INSERT INTO t (id, name) VALUES (?, ?)");
  ASSERT_TRUE(insert.ok());
  insert.bindInt64(1, 7);
  insert.bindNull(2);
  EXPECT_EQ(insert.run(), 1);
  EXPECT_EQ(insert.run(), -1);  // the same id again; run resets, so the bindings stay
  EXPECT_EQ(insert.errorCode(), SQLITE_CONSTRAINT);
  EXPECT_EQ(insert.error(), "UNIQUE constraint failed: t.id");

  SQLiteStatement update(db_, "UPDATE t SET name = 'x'");
  const SQLiteStatement::Step step = update.stepReadingChanges();
  EXPECT_EQ(step.code, SQLITE_DONE);
  EXPECT_EQ(step.changes, 1);
  EXPECT_TRUE(step.error.empty());
}

// Sized text keeps what follows a NUL; a C string ends there. A NULL column reads as empty text.
TEST_F(SQLiteStatementTest, TextIsBoundSizedOrUpToItsNulAndNullReadsEmpty) {
  const std::string withNul("a\0b", 3);
  SQLiteStatement insert(db_, "INSERT INTO t (id, name) VALUES (?, ?)");
  insert.bindInt(1, 1);
  insert.bindText(2, withNul);
  ASSERT_EQ(insert.run(), 1);
  insert.clearBindings();
  insert.bindInt(1, 2);
  insert.bindCString(2, withNul.c_str());
  ASSERT_EQ(insert.run(), 1);
  insert.clearBindings();
  insert.bindInt(1, 3);
  ASSERT_EQ(insert.run(), 1);

  SQLiteStatement select(db_, "SELECT id, name FROM t ORDER BY id");
  ASSERT_EQ(select.step(), SQLITE_ROW);
  EXPECT_EQ(select.columnText(1), withNul);
  EXPECT_EQ(select.columnBytes(1), 3);
  ASSERT_EQ(select.step(), SQLITE_ROW);
  EXPECT_EQ(select.columnText(1), "a");
  ASSERT_EQ(select.step(), SQLITE_ROW);
  EXPECT_EQ(select.columnInt64(0), 3);
  EXPECT_TRUE(select.columnIsNull(1));
  EXPECT_EQ(select.columnText(1), "");
  EXPECT_EQ(select.step(), SQLITE_DONE);
}

}  // namespace
}  // namespace qvx
