#include "agent/ios-core/Persistence/Database/sqlite_gathered_log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/foundation/system/app_sandbox.h"
#include "tests/agent/core/Persistence/forwarding_file.h"

namespace qvx {
namespace {

// The process's default file layer for the length of a test, in front of the system's own: it
// counts the writes that reach each write-ahead log and the longest of them, and fails the next
// log write once armed. The store's layer is asked for over it.
class LogWriteCounter {
 public:
  static LogWriteCounter& shared() {
    static auto* counter = new LogWriteCounter();
    return *counter;
  }
  void install() {
    std::lock_guard guard(lock_);
    base_ = sqlite3_vfs_find(nullptr);
    vfs_ = *base_;
    vfs_.zName = "qvx-log-write-counter";
    vfs_.szOsFile = static_cast<int>(sizeof(CountedFile)) + base_->szOsFile;
    vfs_.xOpen = &LogWriteCounter::open;
    sqlite3_vfs_register(&vfs_, 1);
    writes_ = 0;
    longest_ = 0;
    failNext_ = SQLITE_OK;
  }
  void uninstall() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }
  int takeWrites() {
    std::lock_guard guard(lock_);
    const int writes = writes_;
    writes_ = 0;
    return writes;
  }
  int longest() {
    std::lock_guard guard(lock_);
    return longest_;
  }
  void failNextLogWrite(int code) {
    std::lock_guard guard(lock_);
    failNext_ = code;
  }

 private:
  struct CountedFile {
    sqlite3_file base;
    bool log;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static CountedFile* self(sqlite3_file* file) { return reinterpret_cast<CountedFile*>(file); }

  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* outFlags) {
    LogWriteCounter& counter = shared();
    self(file)->log = (flags & SQLITE_OPEN_WAL) != 0;
    const int code = counter.base_->xOpen(counter.base_, name, self(file)->real(), flags, outFlags);
    if (code != SQLITE_OK) {
      file->pMethods = nullptr;
      return code;
    }
    static const sqlite3_io_methods methods = makeMethods();
    file->pMethods = &methods;
    return SQLITE_OK;
  }

  static sqlite3_io_methods makeMethods() {
    sqlite3_io_methods m = forwardingFileMethods<CountedFile>();
    m.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
      if (self(f)->log) {
        LogWriteCounter& counter = shared();
        std::lock_guard guard(counter.lock_);
        ++counter.writes_;
        counter.longest_ = std::max(counter.longest_, amount);
        if (counter.failNext_ != SQLITE_OK) {
          const int code = counter.failNext_;
          counter.failNext_ = SQLITE_OK;
          return code;
        }
      }
      return self(f)->real()->pMethods->xWrite(self(f)->real(), data, amount, offset);
    };
    return m;
  }

  std::mutex lock_;
  sqlite3_vfs* base_ = nullptr;
  sqlite3_vfs vfs_{};
  int writes_ = 0;
  int longest_ = 0;
  int failNext_ = SQLITE_OK;
};

// A write-ahead-log database written through the layer, beside a reader through the default.
class GatheredLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("GatheredLogApp");
    LogWriteCounter::shared().install();
    const char* layer = gathered_log::vfsName();
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(sqlite3_open_v2(path().c_str(), &writer_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              layer),
              SQLITE_OK);
    ASSERT_EQ(run(writer_,
                  "PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                  "PRAGMA wal_autocheckpoint=0; CREATE TABLE Rows (id INTEGER PRIMARY KEY, "
                  "body BLOB); CREATE INDEX RowsBody ON Rows(length(body));"),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_open_v2(path().c_str(), &reader_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    LogWriteCounter::shared().takeWrites();
  }
  void TearDown() override {
    sqlite3_close(reader_);
    sqlite3_close(writer_);
    LogWriteCounter::shared().uninstall();
  }

  std::string path() const { return platform::AppSandbox::homeDirectory() + "/tmp/rows.sqlite"; }
  static int run(sqlite3* db, const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  static int count(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM Rows", -1, &statement, nullptr);
    const int rows = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    return rows;
  }
  // One transaction of `rows` rows of `bytes` bytes each.
  int commit(int rows, int bytes) {
    std::string sql = "BEGIN;";
    for (int i = 0; i < rows; ++i) {
      sql += "INSERT INTO Rows (body) VALUES (randomblob(" + std::to_string(bytes) + "));";
    }
    const int code = run(writer_, sql + "COMMIT;");
    if (code != SQLITE_OK) run(writer_, "ROLLBACK");
    return code;
  }
  // What a process that ended now would leave: the database and its log, copied while the
  // writer holds them open, and opened afresh (SQLite recovers the log's committed frames).
  int rowsAfterAnEnd() {
    const std::string copy = platform::AppSandbox::homeDirectory() + "/tmp/ended.sqlite";
    for (const char* suffix : {"", "-wal"}) {
      std::filesystem::copy_file(path() + suffix, copy + suffix,
                                 std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::remove(copy + "-shm");
    sqlite3* db = nullptr;
    sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
    const bool whole = sqlite3_step(check) == SQLITE_ROW &&
                       std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) ==
                           "ok";
    sqlite3_finalize(check);
    const int rows = whole ? count(db) : -1;
    sqlite3_close(db);
    return rows;
  }

  sqlite3* writer_ = nullptr;
  sqlite3* reader_ = nullptr;
};

// A commit of a few rows (some frames of 16 KiB) goes down in one write; a long one in writes
// below the 128 KiB that the system's layer takes in one call. Every commit is in the file as it
// returns: another connection reads it, and an end of the process right then keeps it.
TEST_F(GatheredLogTest, ACommitReachesTheLogInOneWriteAndIsThereWhenItReturns) {
  struct Case {
    const char* name;
    int rows;
    int bytes;
    int mostWrites;
  };
  int committed = 0;
  for (const Case& c : {Case{"one row", 1, 200, 1}, Case{"four rows", 4, 1700, 1},
                        Case{"a page's worth of rows", 12, 1700, 2},
                        Case{"rows over several pages each", 40, 40000, 1000}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(commit(c.rows, c.bytes), SQLITE_OK);
    committed += c.rows;
    EXPECT_LE(LogWriteCounter::shared().takeWrites(), c.mostWrites);
    EXPECT_EQ(count(reader_), committed);
    EXPECT_EQ(rowsAfterAnEnd(), committed);
  }
  EXPECT_LT(LogWriteCounter::shared().longest(), 128 << 10);
  // The log is copied and started over through the layer as through the default.
  ASSERT_EQ(run(writer_, "PRAGMA wal_checkpoint(TRUNCATE)"), SQLITE_OK);
  ASSERT_EQ(commit(3, 500), SQLITE_OK);
  EXPECT_EQ(count(reader_), committed + 3);
  EXPECT_EQ(rowsAfterAnEnd(), committed + 3);
}

// A write of gathered frames that fails fails its transaction (whichever frame's write it was),
// keeps every earlier commit, and the next transaction writes as before.
TEST_F(GatheredLogTest, AFailedWriteFailsItsCommitAndKeepsEveryOtherOne) {
  struct Case {
    const char* name;
    int rows;
    int bytes;
    int failure;
  };
  ASSERT_EQ(commit(2, 1000), SQLITE_OK);
  int committed = 2;
  for (const Case& c : {Case{"a short commit, disk full", 3, 1000, SQLITE_FULL},
                        Case{"a long one, on its first part", 40, 40000, SQLITE_IOERR_WRITE}}) {
    SCOPED_TRACE(c.name);
    LogWriteCounter::shared().failNextLogWrite(c.failure);
    EXPECT_NE(commit(c.rows, c.bytes), SQLITE_OK);
    EXPECT_EQ(count(writer_), committed);
    EXPECT_EQ(count(reader_), committed);
    EXPECT_EQ(rowsAfterAnEnd(), committed);
    ASSERT_EQ(commit(c.rows, c.bytes), SQLITE_OK);
    committed += c.rows;
    EXPECT_EQ(count(reader_), committed);
    EXPECT_EQ(rowsAfterAnEnd(), committed);
  }
}

}  // namespace
}  // namespace qvx
