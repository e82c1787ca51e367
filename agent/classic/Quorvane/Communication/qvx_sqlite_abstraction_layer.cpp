/*
 * Keeps sessions, measurements and report data in one SQLite file and looks after that file.
 * install accepts an existing file that has its three tables, and otherwise clears old files and
 * creates a new one. One connection, opened on first use by openDbLocked, serves all threads:
 * ordinary work holds rwLock_ shared, while closing and vacuuming hold it alone. The session
 * methods take their SQL and their column lists from sqlite_rows, so the position of a column in
 * its list decides its index in the statement. Failures are logged and returned as values, not
 * thrown.
 */
#include "agent/classic/Quorvane/Communication/qvx_sqlite_abstraction_layer.h"

#include "agent/classic/Quorvane/Communication/qvx_sqlite_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <type_traits>
#include <utility>

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_version.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/ios-core/Persistence/Database/sqlite_statement.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/file_manager.h"

namespace qvx {

namespace {

// Serialises the opening of connections. Callers of openDbLocked may hold rwLock_ only shared, so
// without this lock two threads could both find db_ null and open a connection each, one of which
// would be lost.
std::mutex& openLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

QVXSqliteAbstractionLayer::Failure QVXSqliteAbstractionLayer::lastFailure() {
  return sqlite_rows::lastFailureOfThread();
}

// ---- file and connection ----

const std::vector<std::string>& QVXSqliteAbstractionLayer::createTableStatements() {
  // Never destroyed: a database may still be opened on the agent's queue while the process exits.
  static const auto& statements = *new const std::vector<std::string>{
      // visitorId is an INTEGER here as in the other tables: a REAL column cannot hold every
      // 64-bit id, and SQLite compares an integer with a real exactly, so lookups would miss.
      "CREATE TABLE ReportInfo (visitorId INTEGER NOT NULL, sessionId INTEGER NOT NULL, "
      "sessionSequence INTEGER, reportInfo TEXT NOT NULL, PRIMARY KEY (visitorId, sessionId, "
      "sessionSequence))",
      "CREATE TABLE RumSessionInfo (visitorId INTEGER NOT NULL, sessionId INTEGER NOT NULL , "
      "startedTimestamp REAL, activityHeartbeat REAL, applId TEXT, applName TEXT, applVersion "
      "TEXT, userLang TEXT, timeOffsetGMT INTEGER, agentApiVersion TEXT, deviceId TEXT, "
      "deviceCarrier TEXT, screenWidth INTEGER, screenHeight INTEGER, physicalMemorySize DOUBLE, "
      "os TEXT, cpuInfo TEXT, basicMsgSegmentSent BOOL, verboseMsgSegmentSent BOOL, sampleRate "
      "REAL, applShortVersion TEXT, purgeProcessed BOOL, isJailbroken BOOL, bundleIdentifier "
      "TEXT, screenDensity INTEGER,serverId INTEGER,timeRefDevice REAL, timeRefSystemUp REAL, "
      "timesyncTimeStamp REAL, active BOOL, configApplied BOOL, tcSendMultiplier BOOL, "
      "tcMultiplier INTEGER, visitStoreVer INTEGER, sessionSequence INTEGER, replayAgentCapture "
      "INTEGER, replayAgentState TEXT, PRIMARY KEY (visitorId, sessionId, sessionSequence))",
      "CREATE TABLE RumMeasurement (visitorId INTEGER NOT NULL, sessionId INTEGER NOT NULL , "
      "eventType INTEGER NOT NULL , name TEXT NOT NULL , startTimestamp REAL, stopTimestamp "
      "REAL, customValue INTEGER, duration DOUBLE, sent BOOL, connectionType TEXT, "
      "deviceLocation TEXT, networkProtocol TEXT, batteryStrengthPercent INTEGER, "
      "freeMemoryPercent INTEGER, activeMemoryPercent INTEGER, inactiveMemoryPercent INTEGER, "
      "wiredMemoryPercent INTEGER, portraitOrientation BOOL, currentTag INTEGER NOT NULL, "
      "enclosingTag INTEGER NOT NULL, customValueDouble DOUBLE, customValueString TEXT, "
      "lifecycleSequence0 INTEGER, lifecycleTime0 REAL, lifecycleSequence1 INTEGER, "
      "lifecycleTime1 REAL, lifecycleSequence2 INTEGER, lifecycleTime2 REAL, lifecycleSequence3 "
      "INTEGER, lifecycleTime3 REAL, lifecycleSignalName TEXT, errorReason TEXT, domainName "
      "TEXT, referenceTimestamp REAL, bytesReceived INTEGER, bytesSent INTEGER, threadId "
      "INTEGER, errorValue TEXT, errorStacktrace TEXT, errorDescription TEXT, "
      "errorTechnologyType TEXT, sessionSequence INTEGER, PRIMARY KEY (visitorId, sessionId, "
      "eventType, name, lifecycleSequence0) )",
  };
  return statements;
}

namespace {
// In the same order as createTableStatements: createDb pairs the two lists by index for its
// messages.
const char* const kTableNames[] = {"ReportInfo", "RumSessionInfo", "RumMeasurement"};
}  // namespace

std::string QVXSqliteAbstractionLayer::getDbDirectoryPath() {
  return platform::FileManager::defaultManager()->temporaryDirectory().path();
}

std::string QVXSqliteAbstractionLayer::getDbPath() {
  // The agent version is part of the file name, so a new version starts with a database of its own
  // and no table has to be altered.
  return getDbDirectoryPath() + "/" +
         platform::format("QVX_%@.sqlite", std::string(kQVXAgentVersionString));
}

bool QVXSqliteAbstractionLayer::install() {
  if (installDbIfNeeded()) return true;
  QVXLog(Severe, database, "Sqlite Database installation failure");
  return false;
}

QVXSqliteAbstractionLayer::~QVXSqliteAbstractionLayer() {
  // Takes no lock, so no other thread may still be using the object. sqlite3_close_v2 puts off the
  // real closing while statements are unfinished.
  if (sqlite3* db = db_) sqlite3_close_v2(db);
}

bool QVXSqliteAbstractionLayer::installDbIfNeeded() {
  auto files = platform::FileManager::defaultManager();
  path_ = getDbPath();
  QVXLog(All, database, "dbPath: %@", path_);
  if (files->fileExistsAtPath(path_)) {
    // This check opens the connection and leaves it open, which is why it has to be closed before
    // the file is removed below.
    if (hasAllTables()) return true;
    // A file left by an interrupted installation, or not a database at all.
    closeDb();
    QVXLog(Warning, database, "database file without its tables, installing anew: %@", path_);
    files->removeItemAtPath(path_);
    // The journal must go too: SQLite would take one left beside a new database for an interrupted
    // transaction and try to roll it back into the new file.
    files->removeItemAtPath(path_ + "-journal");
  } else {
    files->moveItemAtPath(getLegacyDbPath(), path_);  // the same path: nothing to move
    if (files->fileExistsAtPath(path_) && hasAllTables()) return true;
  }
  // Has to come before the new file is created, because its name fits the pattern of the files
  // removed here.
  cleanOldDbFiles();
  QVXLog(Info, database, "looks like new installation or upgraded agent - creating database file");
  platform::FileAttributes privateFile;
  privateFile.posixPermissions = 0600;
  // Created empty and readable by its owner only, before SQLite opens it. SQLite would otherwise
  // create the file with its own default permissions.
  if (!files->createFileAtPath(path_, {}, privateFile)) {
    QVXLog(Severe, database, "createDb *** DB Open Failed ***");
    return false;
  }
  return createDb();
}

bool QVXSqliteAbstractionLayer::hasAllTables() {
  std::shared_lock lock(rwLock_);
  if (openDbLocked() != 0) return false;
  Statement query(db_,
                  "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN "
                  "('ReportInfo','RumSessionInfo','RumMeasurement')");
  if (!query.ok()) return false;
  // All three names must be found: an installation cut off after two tables counts 2 and is
  // refused. A file that is not a database fails to prepare or to step and gives false as well.
  return query.stepReadingChanges().code == SQLITE_ROW && query.columnInt(0) == 3;
}

void QVXSqliteAbstractionLayer::cleanOldDbFiles() {
  cleanOldDbFilesInDirectory(getLegacyDbDirectoryPath());
  // When both paths are the same, one pass is enough.
  if (getDbDirectoryPath() != getLegacyDbDirectoryPath()) {
    cleanOldDbFilesInDirectory(getDbDirectoryPath());
  }
}

void QVXSqliteAbstractionLayer::cleanOldDbFilesInDirectory(const std::string& directory) {
  auto files = platform::FileManager::defaultManager();
  platform::FileError error;
  // Listed and removed through no link: a linked folder cannot be listed, and a link among the
  // files goes itself.
  const auto entries = files->contentsOfStoredDirectoryAtPath(directory, &error);
  // A folder that cannot be listed is logged and passed over; the installation goes on.
  if (!entries) {
    QVXLog(Warning, database, "Can't get content for directory: %@ \n%@", directory,
           error.description());
    return;
  }
  const auto endsWith = [](const std::string& text, const std::string& end) {
    // The size is compared first, since the subtraction would wrap around for a text shorter than
    // the ending.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  for (const auto& entry : *entries) {
    const std::string& name = entry.name;
    // rfind with position 0 tests only the start of the name. "QVX_a.sqlite" is removed, while
    // "QVX_a.sqlite-journal" fails on the ending and stays.
    if ((name.rfind("QVX", 0) != 0 && name.rfind("Pmw", 0) != 0) || !endsWith(name, ".sqlite")) {
      continue;
    }
    const std::string path = directory + "/" + name;
    platform::FileError removeError;
    if (files->removeStoredItemAtPath(path, &removeError)) {
      QVXLog(Info, database, "removed DB file from old version: %@", path);
    } else {
      // One file that cannot be removed does not keep the others from being tried.
      QVXLog(Warning, database, "can't remove old DB file version: %@\nError:%@", path,
             removeError.description());
    }
  }
}

bool QVXSqliteAbstractionLayer::createDb() {
  std::shared_lock lock(rwLock_);
  if (openDbLocked() != 0) {
    QVXLog(Severe, database, "createDb *** DB Open Failed ***");
    return false;
  }
  bool failed = false;
  // The tables in one transaction: alone, each would sync the journal and the file. Those made
  // before a failure are committed all the same, for the cleaning below to drop.
  const bool inTransaction = !sqlite_rows::execute(db_, "BEGIN");
  for (size_t i = 0; i < 3; ++i) {
    if (const auto error = sqlite_rows::execute(db_, createTableStatements()[i].c_str())) {
      QVXLog(Severe, database, "Failed to create table %@: '%s'.", kTableNames[i], *error);
      failed = true;
      break;
    }
    QVXLog(All, database, "Created Sqlite table %@", kTableNames[i]);
  }
  if (inTransaction) {
    if (const auto error = sqlite_rows::execute(db_, "COMMIT")) {
      QVXLog(Severe, database, "Failed to create the tables: '%s'.", *error);
      // A failed COMMIT can leave the transaction open; it has to end here, or the statements that
      // follow on this connection would still run inside it.
      sqlite_rows::execute(db_, "ROLLBACK");
      failed = true;
    }
  }
  // cleanDb locks rwLock_ itself, and a thread must not lock a shared mutex that it already holds.
  lock.unlock();
  if (failed) cleanDb();
  return !failed;
}

// Drops the tables but keeps the file. The next installation finds it without its tables, removes
// it and starts anew.
void QVXSqliteAbstractionLayer::cleanDb() {
  QVXLog(All, database, "cleaning Database");
  std::shared_lock lock(rwLock_);
  if (openDbLocked() != 0) {
    QVXLog(Severe, database, "cleanDb *** DB Open Failed ***");
    return;
  }
  for (const char* table : {"RumSessionInfo", "RumMeasurement", "ReportInfo"}) {
    const std::string sql = std::string("DROP TABLE ") + table + " ";
    // A table that was never created fails here and is only logged, so the loop still reaches the
    // others.
    if (const auto error = sqlite_rows::execute(db_, sql.c_str())) {
      QVXLog(Severe, database, "Failed to delete table %@: '%s'.", table, *error);
    }
  }
}

int QVXSqliteAbstractionLayer::openDb() {
  std::shared_lock lock(rwLock_);
  return openDbLocked();
}

// The caller must hold rwLock_, shared or exclusive. Returns 0 when the connection is open,
// whether it was before or has just been opened, -1 when SQLite was built without thread support,
// and otherwise SQLite's own error code.
int QVXSqliteAbstractionLayer::openDbLocked() {
  std::lock_guard open(openLock());
  if (db_ != nullptr) return 0;
  if (sqlite3_threadsafe() == 0) {
    QVXLog(Warning, database, "Sqlite is compiled without SQLITE_THREADSAFE set to 1: %d", 0);
    return -1;
  }
  sqlite3* handle = nullptr;
  // FULLMUTEX makes SQLite serialise the calls on the connection; threads that hold rwLock_ only
  // shared depend on this when they use it at the same time.
  const int code =
      sqlite3_open_v2(path_.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (code != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must be closed to release
    // its memory.
    if (handle != nullptr) {
      QVXLog(Warning, database, "SQLITE DB open failed: %d", code);
      sqlite3_close_v2(handle);
    }
    return code;
  }
  // Assigned only after success, so a db_ that is not null is an open connection.
  db_ = handle;
  return 0;
}

int QVXSqliteAbstractionLayer::closeDb() {
  // Waits until the methods holding rwLock_ shared are done, so the connection does not vanish
  // under a running statement.
  std::unique_lock lock(rwLock_);
  if (db_ == nullptr) return 0;
  QVXLog(All, database, "closing DB");
  sqlite3* db = db_;
  const int code = sqlite3_close_v2(db);
  if (code != SQLITE_OK) QVXLog(Warning, database, "Error closing DB: '%s'", sqlite3_errmsg(db));
  // Reset whatever the result, so the next call that needs the database opens it again.
  db_ = nullptr;
  return code;
}

int QVXSqliteAbstractionLayer::getDbErrCode() {
  std::shared_lock lock(rwLock_);
  // The code is that of the connection's most recent call, which may have come from another
  // thread. -1 means that no connection is open; unlike most methods here, this one does not open
  // it.
  return db_ != nullptr ? sqlite3_errcode(db_) : -1;
}

std::string QVXSqliteAbstractionLayer::getDbErrMsg() {
  std::shared_lock lock(rwLock_);
  return db_ != nullptr ? std::string(sqlite3_errmsg(db_)) : std::string("Database not open");
}

int64_t QVXSqliteAbstractionLayer::getDatabaseFileSizeInBytes() {
  auto files = platform::FileManager::defaultManager();
  // 0 stands both for a missing file and for one whose attributes cannot be read. Only the main
  // file is counted, not a journal beside it.
  if (!files->fileExistsAtPath(path_)) return 0;
  platform::FileError error;
  const auto attributes = files->attributesOfItemAtPath(path_, &error);
  if (!attributes) {
    QVXLog(Warning, database, "Could not get database file size: %@", error.description());
    return 0;
  }
  return static_cast<int64_t>(attributes->size);
}

int QVXSqliteAbstractionLayer::vacuum() {
  // Alone: VACUUM fails while another statement of the connection is being stepped.
  std::unique_lock lock(rwLock_);
  // Calls the variant without locking, because openDb would lock rwLock_ a second time on this
  // thread.
  if (openDbLocked() != 0) {
    QVXLog(Severe, database, "vacuum *** DB Open Failed ***");
    return -1;
  }
  if (const auto error = sqlite_rows::execute(db_, "VACUUM")) {
    QVXLog(Warning, database, "Could not vacuum database: '%s'", *error);
    return -1;
  }
  QVXLog(All, database, "Database vacuumed successfully");
  return 0;
}
// ---- sessions ----

int QVXSqliteAbstractionLayer::getSessionsCount() {
  // -1 means that the database could not be opened. A statement that cannot be prepared or gives
  // no row yields 0, just as an empty table does.
  std::shared_lock lock(rwLock_);
  if (openDbLocked() != 0) {
    QVXLog(Warning, database, "getSessionsCount *** DB Open Failed ***");
    return -1;
  }
  Statement query(db_, "SELECT COUNT(*) FROM RumSessionInfo");
  int count = 0;
  if (!query.ok()) {
    QVXLog(Severe, database, "Error while creating select statement. '%s'", query.error());
  } else if (query.stepReadingChanges().code == SQLITE_ROW) {
    count = query.columnInt(0);
  }
  QVXLog(All, database, "getSessionsCount: %i", count);
  return count;
}

std::optional<QVXSessionList> QVXSqliteAbstractionLayer::getAllSessions() {
  return withStatement<std::optional<QVXSessionList>>(
      sqlite_rows::sessionSelectSql(), "getAllSessions *** DB Open Failed ***",
      "Error while creating select statement. '%s'",
      [](Statement& query) -> std::optional<QVXSessionList> {
        QVXSessionList sessions;
        while (query.stepReadingChanges().code == SQLITE_ROW) {
          auto session = std::make_shared<QVXSessionInfo>();
          // The first two columns are read by fixed position, so kSessionSelectColumns must begin
          // with the visitor id and the session id; the loop below starts at the third.
          session->setVisitorId(sqlite_rows::readUInt64(query.handle(), 0));
          // An id above 2147483647 arrives as a negative int, and the cast restores it: -294967296
          // becomes 4000000000.
          session->setSessionId(static_cast<uint32_t>(query.columnInt(1)));
          for (size_t column = 2; column < sqlite_rows::kSessionSelectColumns.size(); ++column) {
            const auto& spec = sqlite_rows::sessionColumn(sqlite_rows::kSessionSelectColumns[column]);
            const int index = static_cast<int>(column);
            // A column without a reader is skipped, and a NULL leaves the new session object's own
            // default in place.
            if (spec.read && !query.columnIsNull(index)) {
              spec.read(*session, query.handle(), index);
            }
          }
          if (!session->bundleIdentifier()) QVXLog(Severe, database, "*** no bundle identififer");
          if (!session->replayAgentState()) {
            QVXLog(Info, database, "no replay agent state found for: %@", session->description());
          }
          sessions.push_back(std::move(session));
        }
        QVXLog(All, database, "getAllSessions: %tu", sessions.size());
        return sessions;
      });
}

int QVXSqliteAbstractionLayer::insertSession(const QVXSessionInfo& session) {
  return withStatement<int>(sqlite_rows::sessionInsertSql(), "insertSession *** DB Open Failed ***",
                            "Error while creating insert statement. '%s'", [&](Statement& query) {
                              for (size_t i = 0; i < sqlite_rows::kSessionInsertColumns.size(); ++i) {
                                const auto& spec = sqlite_rows::sessionColumn(sqlite_rows::kSessionInsertColumns[i]);
                                // SQLite numbers placeholders from 1, so the column at index 0
                                // goes to placeholder 1. A column without a binder leaves its
                                // placeholder unbound, which SQLite stores as NULL.
                                if (spec.bind)
                                  spec.bind(session, query.handle(), static_cast<int>(i + 1));
                              }
                              const int changes = query.run();
                              // run gives a negative value on failure and otherwise the number of
                              // changed rows; both go to the caller unchanged.
                              if (changes < 0) {
                                QVXLog(Severe, database,
                                       "Error while executing insert statement. '%s'",
                                       query.error());
                              }
                              return changes;
                            });
}

int QVXSqliteAbstractionLayer::updateSession(const QVXSessionInfo& session) {
  return withStatement<int>(
      sqlite_rows::sessionUpdateSql(), "updateSession *** DB Open Failed ***",
      "Error while creating insert statement. '%s'", [&](Statement& query) {
        const int count = static_cast<int>(sqlite_rows::kSessionUpdateColumns.size());
        for (int i = 0; i < count; ++i) {
          const auto& spec = sqlite_rows::sessionColumn(sqlite_rows::kSessionUpdateColumns[static_cast<size_t>(i)]);
          if (spec.bind) spec.bind(session, query.handle(), i + 1);
        }
        // The two ids that pick the row follow the updated columns: with 30 columns they take
        // placeholders 31 and 32. Adding a column to the list moves them along without a change
        // here.
        sqlite_rows::bindUInt64(session.visitorId(), query.handle(), count + 1);
        sqlite_rows::bindInt(static_cast<int32_t>(session.sessionId()), query.handle(), count + 2);
        return query.run();
      });
}

int QVXSqliteAbstractionLayer::runChangeStatement(const char* sql, const char* openFailure,
                                                  const QVXSessionIdentificationProtocol* session,
                                                  const std::function<void(sqlite3_stmt*)>& bind) {
  return withStatement<int>(sql, openFailure, "Error while creating delete statement. '%s'",
                            [&](Statement& query) {
                              // The identity takes the first placeholders, so the SQL must name it
                              // first, and bind has to number its own values after it. With a null
                              // session nothing is bound here and bind may start at 1.
                              if (session != nullptr) sqlite_rows::bindIdentity(*session, query.handle());
                              // Tested because calling an empty std::function throws.
                              if (bind) bind(query.handle());
                              return query.run();
                            });
}

int QVXSqliteAbstractionLayer::deleteSessionForSessionIdentification(
    const QVXSessionIdentificationProtocol& session) {
  // The sequence belongs to the key, so other sequences of the same session stay. The three
  // placeholders are filled from the identity alone, in the order visitor, session, sequence.
  return runChangeStatement(
      "DELETE FROM RumSessionInfo WHERE visitorId=? AND sessionId=? AND sessionSequence=?",
      "deleteSessionForVisitorId *** DB Open Failed ***", &session);
}

}  // namespace qvx
