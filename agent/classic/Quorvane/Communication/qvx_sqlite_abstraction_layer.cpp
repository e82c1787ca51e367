#include "agent/classic/Quorvane/Communication/qvx_sqlite_abstraction_layer.h"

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

std::mutex& openLock() {
  static std::mutex lock;
  return lock;
}

// ---- binding and reading ----

void bindDate(const std::optional<platform::Date>& date, sqlite3_stmt* query, int parm) {
  if (date) {
    sqlite3_bind_double(query, parm, date->timeIntervalSince1970());
  } else {
    sqlite3_bind_null(query, parm);
  }
}
void bindDouble(const std::optional<double>& value, sqlite3_stmt* query, int parm) {
  if (value) {
    sqlite3_bind_double(query, parm, *value);
  } else {
    sqlite3_bind_null(query, parm);
  }
}
void bindInt(int32_t value, sqlite3_stmt* query, int parm) {
  sqlite3_bind_int(query, parm, value);
}
void bindInt64(int64_t value, sqlite3_stmt* query, int parm) {
  sqlite3_bind_int64(query, parm, value);
}
void bindUInt64(uint64_t value, sqlite3_stmt* query, int parm) {
  sqlite3_bind_int64(query, parm, static_cast<sqlite3_int64>(value));
}
void bindText(const std::optional<std::string>& text, sqlite3_stmt* query, int parm) {
  if (text) {
    sqlite3_bind_text(query, parm, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(query, parm);
  }
}
void bindIdentity(const QVXSessionIdentificationProtocol& session, sqlite3_stmt* query) {
  bindUInt64(session.visitorId(), query, 1);
  bindInt(static_cast<int32_t>(session.sessionId()), query, 2);
  bindInt(session.sessionSequence(), query, 3);
}

platform::Date readDate(sqlite3_stmt* row, int column) {
  return platform::Date(sqlite3_column_double(row, column));
}
std::string readText(sqlite3_stmt* row, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  return text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(row, column)))
                         : std::string();
}
uint64_t readUInt64(sqlite3_stmt* row, int column) {
  return static_cast<uint64_t>(sqlite3_column_int64(row, column));
}

// ---- the measurement columns, in table order ----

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

#define QVX_COLUMN_INT(Record, column, getter, setter, Type)          \
  Column<Record> {                                                    \
    column,                                                           \
        [](const Record& record, sqlite3_stmt* q, int p) {            \
          bindInt(static_cast<int32_t>(record.getter()), q, p);       \
        },                                                            \
        [](Record& record, sqlite3_stmt* r, int c) {                  \
          record.setter(static_cast<Type>(sqlite3_column_int(r, c))); \
        }                                                             \
  }
#define QVX_COLUMN_BOOL(Record, column, getter, setter)    \
  Column<Record> {                                         \
    column,                                                \
        [](const Record& record, sqlite3_stmt* q, int p) { \
          bindInt(record.getter() ? 1 : 0, q, p);          \
        },                                                 \
        [](Record& record, sqlite3_stmt* r, int c) {       \
          record.setter(sqlite3_column_int(r, c) != 0);    \
        }                                                  \
  }
#define QVX_COLUMN_DATE(Record, column, getter, setter)                                            \
  Column<Record> {                                                                                 \
    column, [](const Record& record, sqlite3_stmt* q, int p) { bindDate(record.getter(), q, p); }, \
        [](Record& record, sqlite3_stmt* r, int c) { record.setter(readDate(r, c)); }              \
  }
#define QVX_COLUMN_TEXT(Record, column, getter, setter)                                            \
  Column<Record> {                                                                                 \
    column, [](const Record& record, sqlite3_stmt* q, int p) { bindText(record.getter(), q, p); }, \
        [](Record& record, sqlite3_stmt* r, int c) { record.setter(readText(r, c)); }              \
  }

#define QVX_M_INT(column, getter, setter, Type) \
  QVX_COLUMN_INT(QVXMeasurement, column, getter, setter, Type)
#define QVX_M_INT64(column, getter, setter)                                                       \
  MeasurementColumn {                                                                             \
    column, [](const QVXMeasurement& m, sqlite3_stmt* q, int p) { bindInt64(m.getter(), q, p); }, \
        [](QVXMeasurement& m, sqlite3_stmt* r, int c) { m.setter(sqlite3_column_int64(r, c)); }   \
  }
#define QVX_M_BOOL(column, getter, setter) QVX_COLUMN_BOOL(QVXMeasurement, column, getter, setter)
#define QVX_M_DATE(column, getter, setter) QVX_COLUMN_DATE(QVXMeasurement, column, getter, setter)
#define QVX_M_TEXT(column, getter, setter) QVX_COLUMN_TEXT(QVXMeasurement, column, getter, setter)

// The columns, their lists and the statements made of them are never destroyed: the database's
// queue may still use them while the process exits.
const std::vector<MeasurementColumn>& measurementColumns() {
  static const auto& columns = *new const std::vector<MeasurementColumn>{
      {"visitorId",
       [](const QVXMeasurement& m, sqlite3_stmt* q, int p) {
         bindUInt64(m.visitorId().value_or(0), q, p);
       },
       nullptr},
      {"sessionId",
       [](const QVXMeasurement& m, sqlite3_stmt* q, int p) {
         bindInt(static_cast<int32_t>(m.sessionId()), q, p);
       },
       nullptr},
      QVX_M_INT("eventType", eventType, setEventType, int64_t),
      {"name",
       [](const QVXMeasurement& m, sqlite3_stmt* q, int p) {
         sqlite3_bind_text(q, p, m.name().data(), static_cast<int>(m.name().size()),
                           SQLITE_TRANSIENT);
       },
       [](QVXMeasurement& m, sqlite3_stmt* r, int c) { m.setName(readText(r, c)); }},
      QVX_M_DATE("startTimestamp", startTimestamp, setStartTimestamp),
      QVX_M_DATE("stopTimestamp", stopTimestamp, setStopTimestamp),
      QVX_M_INT64("customValue", customValue, setCustomValue),
      {"duration",
       [](const QVXMeasurement& m, sqlite3_stmt* q, int p) {
         bindDouble(m.duration() > 0.0 ? std::optional<double>(m.duration()) : std::nullopt, q, p);
       },
       [](QVXMeasurement& m, sqlite3_stmt* r, int c) {
         m.setDuration(sqlite3_column_double(r, c));
       }},
      QVX_M_BOOL("sent", sent, setSent),
      QVX_M_TEXT("connectionType", connectionType, setConnectionType),
      QVX_M_TEXT("deviceLocation", deviceLocation, setDeviceLocation),
      QVX_M_TEXT("networkProtocol", networkProtocol, setNetworkProtocol),
      QVX_M_INT("batteryStrengthPercent", batteryStrengthPercent, setBatteryStrengthPercent,
                int32_t),
      QVX_M_INT("freeMemoryPercent", freeMemoryPercent, setFreeMemoryPercent, int32_t),
      QVX_M_INT("activeMemoryPercent", activeMemoryPercent, setActiveMemoryPercent, int32_t),
      QVX_M_INT("inactiveMemoryPercent", inactiveMemoryPercent, setInactiveMemoryPercent, int32_t),
      QVX_M_INT("wiredMemoryPercent", wiredMemoryPercent, setWiredMemoryPercent, int32_t),
      QVX_M_BOOL("portraitOrientation", portraitOrientation, setPortraitOrientation),
      QVX_M_INT("currentTag", currentTag, setCurrentTag, int32_t),
      QVX_M_INT("enclosingTag", enclosingTag, setEnclosingTag, int32_t),
      {"customValueDouble",
       [](const QVXMeasurement& m, sqlite3_stmt* q, int p) {
         sqlite3_bind_double(q, p, m.customValueDouble());
       },
       [](QVXMeasurement& m, sqlite3_stmt* r, int c) {
         m.setCustomValueDouble(sqlite3_column_double(r, c));
       }},
      QVX_M_TEXT("customValueString", customValueString, setCustomValueString),
      QVX_M_INT("lifecycleSequence0", lifecycleSequence0, setLifecycleSequence0, uint32_t),
      QVX_M_DATE("lifecycleTime0", lifecycleTime0, setLifecycleTime0),
      QVX_M_INT("lifecycleSequence1", lifecycleSequence1, setLifecycleSequence1, uint32_t),
      QVX_M_DATE("lifecycleTime1", lifecycleTime1, setLifecycleTime1),
      QVX_M_INT("lifecycleSequence2", lifecycleSequence2, setLifecycleSequence2, uint32_t),
      QVX_M_DATE("lifecycleTime2", lifecycleTime2, setLifecycleTime2),
      QVX_M_INT("lifecycleSequence3", lifecycleSequence3, setLifecycleSequence3, uint32_t),
      QVX_M_DATE("lifecycleTime3", lifecycleTime3, setLifecycleTime3),
      QVX_M_TEXT("lifecycleSignalName", lifecycleSignalName, setLifecycleSignalName),
      QVX_M_TEXT("errorReason", errorReason, setErrorReason),
      QVX_M_TEXT("domainName", domainName, setDomainName),
      QVX_M_DATE("referenceTimestamp", referenceTimestamp, setReferenceTimestamp),
      QVX_M_INT64("bytesReceived", bytesReceived, setBytesReceived),
      QVX_M_INT64("bytesSent", bytesSent, setBytesSent),
      QVX_M_INT("threadId", threadId, setThreadId, int32_t),
      QVX_M_TEXT("errorValue", errorValue, setErrorValue),
      QVX_M_TEXT("errorStacktrace", errorStacktrace, setErrorStacktrace),
      QVX_M_TEXT("errorDescription", errorDescription, setErrorDescription),
      QVX_M_TEXT("errorTechnologyType", errorTechnologyType, setErrorTechnologyType),
      {"sessionSequence",
       [](const QVXMeasurement& m, sqlite3_stmt* q, int p) { bindInt(m.sessionSequence(), q, p); },
       nullptr},
  };
  return columns;
}

#undef QVX_M_INT
#undef QVX_M_INT64
#undef QVX_M_BOOL
#undef QVX_M_DATE
#undef QVX_M_TEXT

std::string measurementColumnList() {
  std::string list;
  for (const auto& column : measurementColumns()) {
    if (!list.empty()) list += ", ";
    list += column.name;
  }
  return list;
}

const std::string& measurementSelectPrefix() {
  static const auto& prefix = *new const std::string("SELECT " + measurementColumnList());
  return prefix;
}

std::string allMeasurementsForSessionSql() {
  return measurementSelectPrefix() + " FROM RumMeasurement ORDER BY startTimestamp";
}
std::string measurementsForSessionSql() {
  return measurementSelectPrefix() +
         " FROM RumMeasurement WHERE visitorId=? AND sessionId=? AND sessionSequence=?AND sent=0 "
         "ORDER BY startTimestamp";
}
std::string measurementsForSessionWithEnlcosingTagSql() {
  return measurementSelectPrefix() +
         " FROM RumMeasurement WHERE visitorId=? AND sessionId=? AND sessionSequence=?AND sent=0 "
         "AND enclosingTag=? ORDER BY startTimestamp";
}

const std::string& measurementInsertSql() {
  static const auto& sql = *new const std::string([] {
    std::string placeholders;
    for (size_t i = 0; i < measurementColumns().size(); ++i) placeholders += i ? ",?" : "?";
    return "INSERT INTO RumMeasurement (" + measurementColumnList() + ") VALUES (" + placeholders +
           ")";
  }());
  return sql;
}

// ---- the session columns ----

#define QVX_S_TEXT(column, getter, setter) QVX_COLUMN_TEXT(QVXSessionInfo, column, getter, setter)
#define QVX_S_INT(column, getter, setter) \
  QVX_COLUMN_INT(QVXSessionInfo, column, getter, setter, int32_t)
#define QVX_S_BOOL(column, getter, setter) QVX_COLUMN_BOOL(QVXSessionInfo, column, getter, setter)
#define QVX_S_DATE(column, getter, setter) QVX_COLUMN_DATE(QVXSessionInfo, column, getter, setter)

const SessionColumn& sessionColumn(const std::string& name) {
  static const auto& columns = *new const std::vector<SessionColumn>{
      {"visitorId",
       [](const QVXSessionInfo& s, sqlite3_stmt* q, int p) { bindUInt64(s.visitorId(), q, p); },
       nullptr},
      {"sessionId",
       [](const QVXSessionInfo& s, sqlite3_stmt* q, int p) {
         bindInt(static_cast<int32_t>(s.sessionId()), q, p);
       },
       nullptr},
      QVX_S_DATE("startedTimestamp", startedTimestamp, setStartedTimestamp),
      QVX_S_DATE("activityHeartbeat", activityHeartbeat, setActivityHeartbeat),
      QVX_S_TEXT("applId", applId, setApplId),
      QVX_S_TEXT("applName", applName, setApplName),
      QVX_S_TEXT("applVersion", applVersion, setApplVersion),
      QVX_S_TEXT("userLang", userLang, setUserLang),
      QVX_S_TEXT("agentApiVersion", agentApiVersion, setAgentApiVersion),
      QVX_S_TEXT("deviceId", deviceId, setDeviceId),
      QVX_S_TEXT("deviceCarrier", deviceCarrier, setDeviceCarrier),
      QVX_S_INT("screenWidth", screenWidth, setScreenWidth),
      QVX_S_INT("screenHeight", screenHeight, setScreenHeight),
      {"physicalMemorySize",
       [](const QVXSessionInfo& s, sqlite3_stmt* q, int p) {
         const auto size = s.physicalMemorySize();
         bindDouble(size ? std::optional<double>(*size) : std::nullopt, q, p);
       },
       [](QVXSessionInfo& s, sqlite3_stmt* r, int c) {
         s.setPhysicalMemorySize(static_cast<uint32_t>(sqlite3_column_double(r, c)));
       }},
      QVX_S_TEXT("os", os, setOs),
      QVX_S_TEXT("cpuInfo", cpuInfo, setCpuInfo),
      {"sampleRate",
       [](const QVXSessionInfo& s, sqlite3_stmt* q, int p) { bindDouble(s.sampleRate(), q, p); },
       [](QVXSessionInfo& s, sqlite3_stmt* r, int c) {
         s.setSampleRate(sqlite3_column_double(r, c));
       }},
      QVX_S_TEXT("applShortVersion", applShortVersion, setApplShortVersion),
      QVX_S_BOOL("purgeProcessed", purgeProcessed, setPurgeProcessed),
      {"isJailbroken", nullptr, nullptr},
      QVX_S_TEXT("bundleIdentifier", bundleIdentifier, setBundleIdentifier),
      QVX_S_INT("screenDensity", screenDensity, setScreenDensity),
      QVX_S_INT("serverId", serverId, setServerId),
      {"timeRefDevice", nullptr, nullptr},
      {"timeRefSystemUp", nullptr, nullptr},
      {"timesyncTimeStamp", nullptr, nullptr},
      QVX_S_BOOL("active", active, setActive),
      QVX_S_BOOL("configApplied", configApplied, setConfigApplied),
      {"tcSendMultiplier", nullptr, nullptr},
      QVX_S_INT("tcMultiplier", opMultiplicity, setOpMultiplicity),
      QVX_S_INT("visitStoreVer", visitStoreVersion, setVisitStoreVersion),
      QVX_S_INT("sessionSequence", sessionSequence, setSessionSequence),
      QVX_S_BOOL("replayAgentCapture", replayAgentCapture, setReplayAgentCapture),
      QVX_S_TEXT("replayAgentState", replayAgentState, setReplayAgentState),
  };
  for (const auto& column : columns) {
    if (name == column.name) return column;
  }
  std::abort();  // a misspelt column in the lists below
}

#undef QVX_S_TEXT
#undef QVX_S_INT
#undef QVX_S_BOOL
#undef QVX_S_DATE
#undef QVX_COLUMN_INT
#undef QVX_COLUMN_BOOL
#undef QVX_COLUMN_DATE
#undef QVX_COLUMN_TEXT

// Columns of the insert, in parameter order.
const std::vector<std::string>& kSessionInsertColumns =
    *new const std::vector<std::string>{"visitorId",
                                        "sessionId",
                                        "startedTimestamp",
                                        "applId",
                                        "applName",
                                        "applVersion",
                                        "userLang",
                                        "agentApiVersion",
                                        "deviceId",
                                        "deviceCarrier",
                                        "screenWidth",
                                        "screenHeight",
                                        "physicalMemorySize",
                                        "os",
                                        "cpuInfo",
                                        "purgeProcessed",
                                        "activityHeartbeat",
                                        "sampleRate",
                                        "isJailbroken",
                                        "applShortVersion",
                                        "bundleIdentifier",
                                        "screenDensity",
                                        "serverId",
                                        "timeRefDevice",
                                        "timeRefSystemUp",
                                        "timesyncTimeStamp",
                                        "active",
                                        "configApplied",
                                        "tcSendMultiplier",
                                        "tcMultiplier",
                                        "visitStoreVer",
                                        "sessionSequence",
                                        "replayAgentCapture",
                                        "replayAgentState"};
// Columns set by the update, in parameter order (visitorId and sessionId follow in the WHERE).
const std::vector<std::string>& kSessionUpdateColumns = *new const std::vector<std::string>{
    "startedTimestamp", "applId",          "applName",           "applVersion",
    "userLang",         "agentApiVersion", "deviceId",           "deviceCarrier",
    "screenWidth",      "screenHeight",    "physicalMemorySize", "os",
    "cpuInfo",          "purgeProcessed",  "activityHeartbeat",  "sampleRate",
    "applShortVersion", "isJailbroken",    "bundleIdentifier",   "screenDensity",
    "serverId",         "active",          "configApplied",      "tcSendMultiplier",
    "tcMultiplier",     "replayAgentState"};
// Columns of the select, in result order: those of the insert with applShortVersion before
// isJailbroken.
const std::vector<std::string>& kSessionSelectColumns = *new const std::vector<std::string>([] {
  auto columns = kSessionInsertColumns;
  const auto jailbroken = std::find(columns.begin(), columns.end(), "isJailbroken");
  std::iter_swap(jailbroken, jailbroken + 1);
  return columns;
}());

std::string joined(const std::vector<std::string>& names, const char* suffix) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += name + suffix;
  }
  return text;
}

const std::string& sessionInsertSql() {
  static const auto& sql = *new const std::string([] {
    std::string placeholders;
    for (size_t i = 0; i < kSessionInsertColumns.size(); ++i) placeholders += i ? ",?" : "?";
    return "INSERT INTO RumSessionInfo (" + joined(kSessionInsertColumns, "") + ") VALUES (" +
           placeholders + ")";
  }());
  return sql;
}
const std::string& sessionUpdateSql() {
  static const auto& sql =
      *new const std::string("UPDATE RumSessionInfo SET " + joined(kSessionUpdateColumns, "=?") +
                             " WHERE visitorId=? AND sessionId=?");
  return sql;
}
const std::string& sessionSelectSql() {
  static const auto& sql =
      *new const std::string("SELECT " + joined(kSessionSelectColumns, "") +
                             " FROM RumSessionInfo ORDER BY startedTimestamp DESC");
  return sql;
}

bool isActionOrLifecycle(int64_t type) {
  return type == QVXEventTypeManualAction || type == QVXEventTypeAutoAction ||
         type == QVXEventTypeAppStart || type == QVXEventTypeDisplay ||
         type == QVXEventTypeRedisplay;
}

std::string describeList(const QVXMeasurementList& list) {
  std::string text = "(";
  for (const auto& measurement : list) {
    text += "\n    " + measurement->description();
    text += ",";
  }
  if (!list.empty()) text.pop_back();
  return text + "\n)";
}

}  // namespace

namespace {
thread_local QVXSqliteAbstractionLayer::Failure lastFailureOfThread;
}  // namespace

QVXSqliteAbstractionLayer::Failure QVXSqliteAbstractionLayer::lastFailure() {
  return lastFailureOfThread;
}

// A statement of this layer: a failed prepare or run is also the thread's last failure.
struct QVXSqliteAbstractionLayer::Statement : SQLiteStatement {
  Statement(sqlite3* db, const std::string& sql) {
    if (const int code = prepare(db, sql); code != SQLITE_OK) lastFailureOfThread = {code, error()};
  }
  // As SQLiteStatement::run.
  int run() {
    const int changes = SQLiteStatement::run();
    if (changes < 0) lastFailureOfThread = {errorCode(), error()};
    return changes;
  }
};

namespace {

// Executes SQL without results, holding the connection's mutex so that the error read belongs to
// it; empty on success, else SQLite's message.
std::optional<std::string> execute(sqlite3* db, const char* sql) {
  sqlite3_mutex* mutex = sqlite3_db_mutex(db);
  sqlite3_mutex_enter(mutex);
  char* message = nullptr;
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  std::optional<std::string> error;
  if (code != SQLITE_OK) error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  sqlite3_mutex_leave(mutex);
  return error;
}

}  // namespace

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
const char* const kTableNames[] = {"ReportInfo", "RumSessionInfo", "RumMeasurement"};
}  // namespace

std::string QVXSqliteAbstractionLayer::getDbDirectoryPath() {
  return platform::FileManager::defaultManager()->temporaryDirectory().path();
}

std::string QVXSqliteAbstractionLayer::getDbPath() {
  return getDbDirectoryPath() + "/" +
         platform::format("QVX_%@.sqlite", std::string(kQVXAgentVersionString));
}

bool QVXSqliteAbstractionLayer::install() {
  if (installDbIfNeeded()) return true;
  QVXLog(Severe, database, "Sqlite Database installation failure");
  return false;
}

QVXSqliteAbstractionLayer::~QVXSqliteAbstractionLayer() {
  if (sqlite3* db = db_) sqlite3_close_v2(db);
}

bool QVXSqliteAbstractionLayer::installDbIfNeeded() {
  auto files = platform::FileManager::defaultManager();
  path_ = getDbPath();
  QVXLog(All, database, "dbPath: %@", path_);
  if (files->fileExistsAtPath(path_)) {
    if (hasAllTables()) return true;
    // A file left by an interrupted installation, or not a database at all.
    closeDb();
    QVXLog(Warning, database, "database file without its tables, installing anew: %@", path_);
    files->removeItemAtPath(path_);
    files->removeItemAtPath(path_ + "-journal");
  } else {
    files->moveItemAtPath(getLegacyDbPath(), path_);  // the same path: nothing to move
    if (files->fileExistsAtPath(path_) && hasAllTables()) return true;
  }
  cleanOldDbFiles();
  QVXLog(Info, database, "looks like new installation or upgraded agent - creating database file");
  platform::FileAttributes privateFile;
  privateFile.posixPermissions = 0600;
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
  return query.stepReadingChanges().code == SQLITE_ROW && query.columnInt(0) == 3;
}

void QVXSqliteAbstractionLayer::cleanOldDbFiles() {
  cleanOldDbFilesInDirectory(getLegacyDbDirectoryPath());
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
  if (!entries) {
    QVXLog(Warning, database, "Can't get content for directory: %@ \n%@", directory,
           error.description());
    return;
  }
  const auto endsWith = [](const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
  };
  for (const auto& entry : *entries) {
    const std::string& name = entry.name;
    if ((name.rfind("QVX", 0) != 0 && name.rfind("Pmw", 0) != 0) || !endsWith(name, ".sqlite")) {
      continue;
    }
    const std::string path = directory + "/" + name;
    platform::FileError removeError;
    if (files->removeStoredItemAtPath(path, &removeError)) {
      QVXLog(Info, database, "removed DB file from old version: %@", path);
    } else {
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
  const bool inTransaction = !execute(db_, "BEGIN");
  for (size_t i = 0; i < 3; ++i) {
    if (const auto error = execute(db_, createTableStatements()[i].c_str())) {
      QVXLog(Severe, database, "Failed to create table %@: '%s'.", kTableNames[i], *error);
      failed = true;
      break;
    }
    QVXLog(All, database, "Created Sqlite table %@", kTableNames[i]);
  }
  if (inTransaction) {
    if (const auto error = execute(db_, "COMMIT")) {
      QVXLog(Severe, database, "Failed to create the tables: '%s'.", *error);
      execute(db_, "ROLLBACK");
      failed = true;
    }
  }
  lock.unlock();
  if (failed) cleanDb();
  return !failed;
}

void QVXSqliteAbstractionLayer::cleanDb() {
  QVXLog(All, database, "cleaning Database");
  std::shared_lock lock(rwLock_);
  if (openDbLocked() != 0) {
    QVXLog(Severe, database, "cleanDb *** DB Open Failed ***");
    return;
  }
  for (const char* table : {"RumSessionInfo", "RumMeasurement", "ReportInfo"}) {
    const std::string sql = std::string("DROP TABLE ") + table + " ";
    if (const auto error = execute(db_, sql.c_str())) {
      QVXLog(Severe, database, "Failed to delete table %@: '%s'.", table, *error);
    }
  }
}

int QVXSqliteAbstractionLayer::openDb() {
  std::shared_lock lock(rwLock_);
  return openDbLocked();
}

int QVXSqliteAbstractionLayer::openDbLocked() {
  std::lock_guard open(openLock());
  if (db_ != nullptr) return 0;
  if (sqlite3_threadsafe() == 0) {
    QVXLog(Warning, database, "Sqlite is compiled without SQLITE_THREADSAFE set to 1: %d", 0);
    return -1;
  }
  sqlite3* handle = nullptr;
  const int code =
      sqlite3_open_v2(path_.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (code != SQLITE_OK) {
    if (handle != nullptr) {
      QVXLog(Warning, database, "SQLITE DB open failed: %d", code);
      sqlite3_close_v2(handle);
    }
    return code;
  }
  db_ = handle;
  return 0;
}

int QVXSqliteAbstractionLayer::closeDb() {
  std::unique_lock lock(rwLock_);
  if (db_ == nullptr) return 0;
  QVXLog(All, database, "closing DB");
  sqlite3* db = db_;
  const int code = sqlite3_close_v2(db);
  if (code != SQLITE_OK) QVXLog(Warning, database, "Error closing DB: '%s'", sqlite3_errmsg(db));
  db_ = nullptr;
  return code;
}

int QVXSqliteAbstractionLayer::getDbErrCode() {
  std::shared_lock lock(rwLock_);
  return db_ != nullptr ? sqlite3_errcode(db_) : -1;
}

std::string QVXSqliteAbstractionLayer::getDbErrMsg() {
  std::shared_lock lock(rwLock_);
  return db_ != nullptr ? std::string(sqlite3_errmsg(db_)) : std::string("Database not open");
}

int64_t QVXSqliteAbstractionLayer::getDatabaseFileSizeInBytes() {
  auto files = platform::FileManager::defaultManager();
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
  if (openDbLocked() != 0) {
    QVXLog(Severe, database, "vacuum *** DB Open Failed ***");
    return -1;
  }
  if (const auto error = execute(db_, "VACUUM")) {
    QVXLog(Warning, database, "Could not vacuum database: '%s'", *error);
    return -1;
  }
  QVXLog(All, database, "Database vacuumed successfully");
  return 0;
}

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
    lastFailureOfThread = {code, "Database not open"};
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

// ---- sessions ----

int QVXSqliteAbstractionLayer::getSessionsCount() {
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
      sessionSelectSql(), "getAllSessions *** DB Open Failed ***",
      "Error while creating select statement. '%s'",
      [](Statement& query) -> std::optional<QVXSessionList> {
        QVXSessionList sessions;
        while (query.stepReadingChanges().code == SQLITE_ROW) {
          auto session = std::make_shared<QVXSessionInfo>();
          session->setVisitorId(readUInt64(query.handle(), 0));
          session->setSessionId(static_cast<uint32_t>(query.columnInt(1)));
          for (size_t column = 2; column < kSessionSelectColumns.size(); ++column) {
            const auto& spec = sessionColumn(kSessionSelectColumns[column]);
            const int index = static_cast<int>(column);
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
  return withStatement<int>(sessionInsertSql(), "insertSession *** DB Open Failed ***",
                            "Error while creating insert statement. '%s'", [&](Statement& query) {
                              for (size_t i = 0; i < kSessionInsertColumns.size(); ++i) {
                                const auto& spec = sessionColumn(kSessionInsertColumns[i]);
                                if (spec.bind)
                                  spec.bind(session, query.handle(), static_cast<int>(i + 1));
                              }
                              const int changes = query.run();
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
      sessionUpdateSql(), "updateSession *** DB Open Failed ***",
      "Error while creating insert statement. '%s'", [&](Statement& query) {
        const int count = static_cast<int>(kSessionUpdateColumns.size());
        for (int i = 0; i < count; ++i) {
          const auto& spec = sessionColumn(kSessionUpdateColumns[static_cast<size_t>(i)]);
          if (spec.bind) spec.bind(session, query.handle(), i + 1);
        }
        bindUInt64(session.visitorId(), query.handle(), count + 1);
        bindInt(static_cast<int32_t>(session.sessionId()), query.handle(), count + 2);
        return query.run();
      });
}

int QVXSqliteAbstractionLayer::runChangeStatement(const char* sql, const char* openFailure,
                                                  const QVXSessionIdentificationProtocol* session,
                                                  const std::function<void(sqlite3_stmt*)>& bind) {
  return withStatement<int>(sql, openFailure, "Error while creating delete statement. '%s'",
                            [&](Statement& query) {
                              if (session != nullptr) bindIdentity(*session, query.handle());
                              if (bind) bind(query.handle());
                              return query.run();
                            });
}

int QVXSqliteAbstractionLayer::deleteSessionForSessionIdentification(
    const QVXSessionIdentificationProtocol& session) {
  return runChangeStatement(
      "DELETE FROM RumSessionInfo WHERE visitorId=? AND sessionId=? AND sessionSequence=?",
      "deleteSessionForVisitorId *** DB Open Failed ***", &session);
}

// ---- measurements ----

std::optional<QVXMeasurementList>
QVXSqliteAbstractionLayer::getMeasurementsForSessionIdentification(
    const QVXSessionIdentificationProtocol* session, int32_t enclosingTag) {
  const std::string sql = session == nullptr ? allMeasurementsForSessionSql()
                          : enclosingTag < 0 ? measurementsForSessionSql()
                                             : measurementsForSessionWithEnlcosingTagSql();
  return withStatement<std::optional<QVXMeasurementList>>(
      sql, "getMeasurementsForVisitorId *** DB Open Failed ***",
      "Error while creating select statement. '%s'",
      [&](Statement& query) -> std::optional<QVXMeasurementList> {
        if (session != nullptr) {
          bindIdentity(*session, query.handle());
          if (enclosingTag >= 0) bindInt(enclosingTag, query.handle(), 4);
        }
        QVXMeasurementList result;
        QVXMeasurementList actions;
        const auto& columns = measurementColumns();
        const int last = static_cast<int>(columns.size()) - 1;
        while (query.stepReadingChanges().code == SQLITE_ROW) {
          auto measurement = std::make_shared<QVXMeasurement>();
          auto* row = query.handle();
          measurement->setSessionIdent(
              session != nullptr
                  ? std::make_shared<QVXSessionIdentification>(
                        QVXSessionIdentification::fromSessionIdentification(*session))
                  : std::make_shared<QVXSessionIdentification>(
                        readUInt64(row, 0), static_cast<uint32_t>(sqlite3_column_int(row, 1)),
                        sqlite3_column_int(row, last)));
          for (int column = 2; column < last; ++column) {
            const auto& spec = columns[static_cast<size_t>(column)];
            const bool keyColumn = column == 2 || column == 3;  // eventType and name
            if (keyColumn || sqlite3_column_type(row, column) != SQLITE_NULL) {
              spec.read(*measurement, row, column);
            }
          }
          (isActionOrLifecycle(measurement->eventType()) ? actions : result)
              .push_back(std::move(measurement));
        }
        result.insert(result.end(), actions.rbegin(), actions.rend());
        const QVXSessionIdentification identity =
            session != nullptr ? QVXSessionIdentification::fromSessionIdentification(*session)
                               : QVXSessionIdentification::empty();
        QVXLog(All, database,
               "getMeasurementsForVisitorId visitorId: %llu sessionId: %u sessionSequence: %d "
               "count: %tu",
               identity.visitorId(), identity.sessionId(), identity.sessionSequence(),
               result.size());
        return result;
      });
}

int QVXSqliteAbstractionLayer::internalInsertBulkMeasurements(
    const QVXMeasurementList& measurements, std::vector<std::string>* errors,
    std::shared_ptr<QVXMeasurement>* invalidMeasurement) {
  const auto note = [errors](const std::string& text) {
    if (errors != nullptr) errors->push_back(text);
  };
  if (openDbLocked() != 0) {
    QVXLog(Severe, database, "insertBulkMeasurements *** DB Open Failed ***");
    note("insertBulkMeasurements *** DB Open Failed ***");
    return -1;
  }
  if (const auto error = execute(db_, "BEGIN TRANSACTION")) {
    const std::string text =
        platform::format("Error while creating insert statement. '%s'", *error);
    QVXLog(Severe, database, "%@", text);
    note(text);
    return -1;
  }
  Statement query(db_, measurementInsertSql());
  if (!query.ok()) {
    const std::string text =
        platform::format("Error while creating insert statement. '%s'", query.error());
    QVXLog(Severe, database, "%@", text);
    note(text);
    execute(db_, "ROLLBACK TRANSACTION");
    return -1;
  }
  const auto& columns = measurementColumns();
  const unsigned total = static_cast<unsigned>(measurements.size());
  int stored = 0;
  bool failed = false;
  for (const auto& measurement : measurements) {
    for (size_t i = 0; i < columns.size(); ++i) {
      columns[i].bind(*measurement, query.handle(), static_cast<int>(i + 1));
    }
    const auto step = query.stepReadingChanges();
    query.reset();
    query.clearBindings();
    const unsigned position = static_cast<unsigned>(stored + 1);
    if (step.code == SQLITE_DONE && step.changes == 1) {
      ++stored;
      continue;
    }
    failed = true;
    if (step.code == SQLITE_DONE) {
      const std::string text = platform::format(
          "Error in db changes at: [%u/%u]. Wanted: 1 , got: %d ", position, total, step.changes);
      QVXLog(Severe, database, "%@", text);
      note(text);
      break;
    }
    if (invalidMeasurement != nullptr) *invalidMeasurement = measurement;
    const std::string text = platform::format("Error creating bulk insert at: [%u/%u]. Error: '%s'",
                                              position, total, step.error);
    QVXLog(Warning, database, "%@", text);
    note(text);
    if (text.find("UNIQUE") != std::string::npos) {
      std::string line = platform::format(
          "Unique constraint failed when inserting a measurement [name: %@, lifecycleSequence0: "
          "%u, visitorId: %@, sessionId: %d, eventType: %ld]",
          measurement->name(), measurement->lifecycleSequence0(), measurement->visitorId(),
          static_cast<int32_t>(measurement->sessionId()),
          static_cast<long>(measurement->eventType()));
      if (measurement->eventType() == QVXEventTypeWebRequest) {
        const bool filter =
            QVXCore::getPropertyManager()->shouldFilterUrlProtocolDuplicates();
        line += platform::format(", filterURLProtocolDuplicates = %@", filter ? "TRUE" : "FALSE");
      }
      const auto same = std::count_if(measurements.begin(), measurements.end(), [&](const auto& m) {
        return m->name() == measurement->name() &&
               m->lifecycleSequence0() == measurement->lifecycleSequence0();
      });
      if (same > 1)
        line += platform::format(" +%i duplicate(s) in the bulk.", static_cast<int>(same - 1));
      QVXLog(Warning, database, "%@", line);
    }
    break;
  }
  execute(db_, failed ? "ROLLBACK TRANSACTION" : "COMMIT TRANSACTION");
  return stored;
}

int QVXSqliteAbstractionLayer::insertBulkMeasurements(const QVXMeasurementList* measurements) {
  if (QVXMeasurement::shouldUpdateSessionForMeasurements(measurements)) {
    QVXGlobals::sharedInstance()->updateSession();
  }
  std::unique_lock lock(rwLock_);
  if (measurements == nullptr || measurements->empty()) {
    logInsertBulkMeasurementsResult(0, 0, {});
    return 0;
  }
  const QVXMeasurementList& list = *measurements;
  const int n = static_cast<int>(list.size());
  std::shared_ptr<QVXMeasurement> failing;
  const int r = internalInsertBulkMeasurements(list, nullptr, &failing);
  int stored = 0;
  QVXMeasurementList lost;
  const auto slice = [&list](int from, int to) {
    return QVXMeasurementList(list.begin() + from, list.begin() + to);
  };
  if (r == n) {
    stored = n;
  } else if (r <= 0) {
    lost = list;
  } else if (r > n) {
    QVXLog(Severe, database, "Internal error 1! Max result: %d got: %u", n, r);
    logInsertBulkMeasurementsResult(0, n, list);
    return r;
  } else {
    const auto before = slice(0, r);
    const int resultB = internalInsertBulkMeasurements(before, nullptr, &failing);
    if (resultB == r) {
      stored = r;
    } else {
      lost.insert(lost.end(), before.begin(), before.end());
      if (resultB > r)
        QVXLog(Severe, database, "Internal error 2! Max result: %d got: %u", r, resultB);
    }
    lost.push_back(list[static_cast<size_t>(stored)]);
    if (stored + 1 < n) {
      const auto after = slice(stored + 1, n);
      const int count = static_cast<int>(after.size());
      const int resultC = internalInsertBulkMeasurements(after, nullptr, &failing);
      if (resultC == count) {
        stored += count;
      } else {
        lost.insert(lost.end(), after.begin(), after.end());
        if (resultC > count) {
          QVXLog(Severe, database, "Internal error 3! Max result: %d got: %u", count, resultC);
        }
      }
    }
    QVXMeasurementList leftovers;
    QVXMeasurementList stillLost;
    for (const auto& measurement : lost) {
      const bool duplicate = failing && measurement->isDuplicateOfMeasurement(*failing);
      if (!duplicate && internalInsertBulkMeasurements({measurement}, nullptr, nullptr) == 1) {
        ++stored;
        leftovers.push_back(measurement);
      } else {
        stillLost.push_back(measurement);
      }
    }
    lost = std::move(stillLost);
    if (!leftovers.empty()) {
      QVXLog(Warning, database,
             "Successfully inserted leftover measurements - %@ lost measurements - %@",
             describeList(leftovers), describeList(lost));
    }
  }
  logInsertBulkMeasurementsResult(stored, n, lost);
  return stored;
}

void QVXSqliteAbstractionLayer::logInsertBulkMeasurementsResult(int added, int total,
                                                                const QVXMeasurementList& lost) {
  QVXLog(All, dbManager, "Inserted [%u/%u] items into database", static_cast<unsigned>(added),
         static_cast<unsigned>(total));
  if (!lost.empty()) QVXLog(All, dbManager, "Lost measurements: %@", describeList(lost));
}

int QVXSqliteAbstractionLayer::deleteMeasurementsForSessionIdentification(
    const QVXSessionIdentificationProtocol& session) {
  const int changes = runChangeStatement(
      "DELETE FROM RumMeasurement WHERE visitorId=? AND sessionId=? AND sessionSequence=?",
      "deleteMeasurementsForVisitorId *** DB Open Failed ***", &session);
  QVXLog(All, database,
         "deleteMeasurementsForSession visitorId: %llu sessionId: %u sessionSequence: %u count: %i",
         session.visitorId(), session.sessionId(), static_cast<uint32_t>(session.sessionSequence()),
         changes);
  return changes;
}

int QVXSqliteAbstractionLayer::deleteMeasurementForSessionIdentification(
    const QVXSessionIdentificationProtocol& session, int64_t eventType, const std::string& name,
    uint32_t lifecycleSequence0) {
  return runChangeStatement(
      "DELETE FROM RumMeasurement WHERE visitorId=? AND sessionId=? AND eventType=? AND name=? "
      "AND lifecycleSequence0=? AND sessionSequence=?",
      "deleteMeasurement *** DB Open Failed ***", nullptr, [&](sqlite3_stmt* query) {
        bindUInt64(session.visitorId(), query, 1);
        bindInt(static_cast<int32_t>(session.sessionId()), query, 2);
        bindInt(static_cast<int32_t>(eventType), query, 3);
        bindText(name, query, 4);
        bindInt(static_cast<int32_t>(lifecycleSequence0), query, 5);
        bindInt(session.sessionSequence(), query, 6);
      });
}

int QVXSqliteAbstractionLayer::deleteMeasurementsBeforeDate(const platform::Date& date) {
  const int changes = runChangeStatement(
      "DELETE FROM RumMeasurement WHERE startTimestamp < ? AND eventType NOT IN (50, 90)",
      "deleteMeasurementsBeforeDate *** DB Open Failed ***", nullptr,
      [&](sqlite3_stmt* query) { bindDate(date, query, 1); });
  QVXLog(All, database, "deleteMeasurementsBeforeDate: deleted %i measurements", changes);
  return changes;
}

int QVXSqliteAbstractionLayer::deleteOldestMeasurements(int32_t count) {
  if (count <= 0) return 0;
  const int changes = runChangeStatement(
      "DELETE FROM RumMeasurement WHERE rowid IN (SELECT rowid FROM RumMeasurement WHERE "
      "eventType NOT IN (50, 90) ORDER BY startTimestamp ASC LIMIT ?)",
      "deleteOldestMeasurements *** DB Open Failed ***", nullptr,
      [&](sqlite3_stmt* query) { bindInt(count, query, 1); });
  QVXLog(All, database, "deleteOldestMeasurements: deleted %i measurements", changes);
  return changes;
}

// ---- crash reports ----

int QVXSqliteAbstractionLayer::insertCrashReportForSessionIdentification(
    const QVXSessionIdentificationProtocol& session, const std::string& reportInfo) {
  return withStatement<int>(
      "INSERT INTO ReportInfo (visitorId, sessionId, sessionSequence, reportInfo) VALUES (?,?,?,?)",
      "insertCrashReportWithVisitorId *** DB Open Failed ***",
      "Error while creating crash report insert statement. '%s'", [&](Statement& query) {
        bindIdentity(session, query.handle());
        bindText(reportInfo, query.handle(), 4);
        return query.run();
      });
}

std::optional<std::string> QVXSqliteAbstractionLayer::getCrashReportForSessionIdentification(
    const QVXSessionIdentificationProtocol& session) {
  return withStatement<std::optional<std::string>>(
      "SELECT reportInfo FROM ReportInfo WHERE visitorId=? AND sessionId=? AND sessionSequence=?",
      "getCrashReportForVisitorId *** DB Open Failed ***",
      "Error while creating select statement. '%s'",
      [&](Statement& query) -> std::optional<std::string> {
        bindIdentity(session, query.handle());
        if (query.stepReadingChanges().code != SQLITE_ROW) return std::nullopt;
        return readText(query.handle(), 0);
      });
}

int QVXSqliteAbstractionLayer::deleteOlderReports(int32_t keep) {
  static const char* const kStatements[] = {
      "DROP TABLE IF EXISTS oldCrashes;",
      "CREATE TEMPORARY TABLE oldCrashes as select rm.rowid rmroid, ri.rowid riroid from "
      "RumMeasurement rm join reportInfo ri on rm.visitorId == ri.visitorId AND rm.sessionId == "
      "ri.sessionId AND rm.sessionSequence == ri.sessionSequence where rm.eventType == 50 order "
      "by rm.startTimestamp DESC limit -1 OFFSET ?;",
      "DELETE FROM RumMeasurement where rowid in (SELECT rmroid from oldCrashes);",
      "DELETE FROM reportInfo where rowid in (SELECT riroid from oldCrashes);",
  };
  std::shared_lock lock(rwLock_);
  if (openDbLocked() != 0) {
    QVXLog(Severe, database, "deleteCrashReportForVisitorId *** DB Open Failed ***");
    return -1;
  }
  int changes = -1;
  for (size_t i = 0; i < std::size(kStatements); ++i) {
    Statement query(db_, kStatements[i]);
    if (!query.ok()) {
      QVXLog(Severe, database, "Error while deleting older crash reports. '%s'", query.error());
      return -1;
    }
    if (i == 1) bindInt(keep, query.handle(), 1);
    changes = query.run();
    if (changes < 0) return -1;
  }
  return changes;
}

int QVXSqliteAbstractionLayer::deleteCrashReportForSessionIdentification(
    const QVXSessionIdentificationProtocol& session) {
  const int changes = runChangeStatement(
      "DELETE FROM ReportInfo WHERE visitorId=? AND sessionId=? AND sessionSequence=?",
      "deleteCrashReportForVisitorId *** DB Open Failed ***", &session);
  QVXLog(All, database,
         "deleteCrashReportForVisitorId visitorId=%llu sessionId=%u sessionSequence=%u ==> "
         "count=%i",
         session.visitorId(), session.sessionId(), static_cast<uint32_t>(session.sessionSequence()),
         changes);
  return changes;
}

}  // namespace qvx
