/*
 * Translates measurement and session records to and from rows of the RumMeasurement and
 * RumSessionInfo tables. Each table has a list of column descriptors pairing a column name with a
 * function that binds the field and one that reads it back, and the SQL text is generated from
 * column names, so parameter positions follow from list order. Measurements use a single order for
 * insert and select, while sessions have separate name lists for insert, update and select, whose
 * entries are resolved through sessionColumn. The descriptors and most statements are built once
 * on first use and then shared read-only. Failure details are kept per thread.
 */
#include "agent/classic/Quorvane/Communication/qvx_sqlite_rows.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"

namespace qvx::sqlite_rows {

// ---- binding and reading ----

void bindDate(const std::optional<platform::Date>& date, sqlite3_stmt* query, int parm) {
  // An absent date becomes SQL NULL, so it stays distinct from a real date at 0 seconds. Present
  // dates are stored as seconds since 1970 in a REAL, which keeps fractions of a second.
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
// SQLite integers are signed 64-bit, so the bits are kept and only their interpretation changes:
// 18446744073709551615 is stored as -1, and readUInt64 turns it back. Equality tests in a WHERE
// clause still work, but SQL ordering would put values from 2^63 upwards first.
void bindUInt64(uint64_t value, sqlite3_stmt* query, int parm) {
  sqlite3_bind_int64(query, parm, static_cast<sqlite3_int64>(value));
}
void bindText(const std::optional<std::string>& text, sqlite3_stmt* query, int parm) {
  if (text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. The column lambdas may pass a
    // temporary that is gone before the statement is stepped, so a static binding would leave a
    // dangling pointer. The length is given in bytes, not characters.
    sqlite3_bind_text(query, parm, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(query, parm);
  }
}
// The order must match the "visitorId=? AND sessionId=? AND sessionSequence=?" clauses of the
// measurement selects. SQLite counts parameters from 1, so a further condition after these three
// starts at parameter 4.
void bindIdentity(const QVXSessionIdentificationProtocol& session, sqlite3_stmt* query) {
  bindUInt64(session.visitorId(), query, 1);
  bindInt(static_cast<int32_t>(session.sessionId()), query, 2);
  bindInt(session.sessionSequence(), query, 3);
}

// SQLite returns 0.0 for a NULL column, so a missing date can't be recognised here. A caller that
// cares must test the column for NULL first.
platform::Date readDate(sqlite3_stmt* row, int column) {
  return platform::Date(sqlite3_column_double(row, column));
}
std::string readText(sqlite3_stmt* row, int column) {
  // The text must be fetched before its byte count, because sqlite3_column_text may convert the
  // value to UTF-8 and the count has to describe the converted form. The pointer belongs to the
  // statement and is valid only until the next step, reset or conversion, hence the copy.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  // A null pointer, as for a NULL column, gives an empty string, so NULL and empty text look the
  // same to the caller.
  return text != nullptr ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(row, column)))
                         : std::string();
}
// Reverses the cast of bindUInt64, so a stored -2 comes back as 18446744073709551614.
uint64_t readUInt64(sqlite3_stmt* row, int column) {
  return static_cast<uint64_t>(sqlite3_column_int64(row, column));
}

// ---- the measurement columns, in table order ----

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
// Writes exactly 0 or 1, which lets queries compare with sent=0, but accepts any nonzero integer
// as true when reading.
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
// The getter's result goes through bindDate, so an absent date is written as NULL. The reader
// can't restore that absence itself and relies on not being called for NULL.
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

// Values pass through a 32-bit integer in both directions, whatever Type the setter takes. For the
// uint32_t fields, 4294967295 is stored as -1 and the cast on reading restores it. Fields that
// need more than 32 bits belong in QVX_M_INT64.
#define QVX_M_INT(column, getter, setter, Type) \
  QVX_COLUMN_INT(QVXMeasurement, column, getter, setter, Type)
// Keeps all 64 bits, as needed for byte counters: 3000000000 would not survive the int32_t cast of
// QVX_M_INT.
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
  // The position in this list is the contract between SQL and records: entry i is parameter i+1 of
  // the insert and result column i of the selects. eventType, for example, is parameter 3 and
  // result column 2. Moving an entry shifts both together, but code using fixed indexes would have
  // to follow. Initialization of a function-local static is thread-safe.
  static const auto& columns = *new const std::vector<MeasurementColumn>{
      {"visitorId",
       [](const QVXMeasurement& m, sqlite3_stmt* q, int p) {
         // A measurement without a visitor id is stored under 0 rather than NULL, so the column
         // can still be matched with "=", which is never true for NULL.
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
         // Only positive durations are stored: 1.5 is written as 1.5, while 0.0 and -1.0 both
         // become NULL. As the reader isn't called for NULL, such a record keeps the duration it
         // had when it was created.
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
         // Unlike duration, zero and negative values are written as they are, so 0.0 does not turn
         // into NULL.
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

// Joins the names in table order, giving "visitorId, sessionId, eventType, ...". The insert and
// the selects both use this text, which keeps their column positions equal.
std::string measurementColumnList() {
  std::string list;
  for (const auto& column : measurementColumns()) {
    if (!list.empty()) list += ", ";
    list += column.name;
  }
  return list;
}

// Built once and shared by the measurement selects, which append their own FROM and WHERE parts to
// a copy.
const std::string& measurementSelectPrefix() {
  static const auto& prefix = *new const std::string("SELECT " + measurementColumnList());
  return prefix;
}

// Has no WHERE clause and takes no parameters: it returns the rows of every session, sent or not,
// ordered by start time.
std::string allMeasurementsForSessionSql() {
  return measurementSelectPrefix() + " FROM RumMeasurement ORDER BY startTimestamp";
}
// Takes the three parameters set by bindIdentity and returns only rows not yet marked as sent,
// ordered by start time.
std::string measurementsForSessionSql() {
  return measurementSelectPrefix() +
         " FROM RumMeasurement WHERE visitorId=? AND sessionId=? AND sessionSequence=?AND sent=0 "
         "ORDER BY startTimestamp";
}
// The same selection narrowed to one enclosing tag, which is parameter 4, after the three of
// bindIdentity.
std::string measurementsForSessionWithEnlcosingTagSql() {
  return measurementSelectPrefix() +
         " FROM RumMeasurement WHERE visitorId=? AND sessionId=? AND sessionSequence=?AND sent=0 "
         "AND enclosingTag=? ORDER BY startTimestamp";
}

const std::string& measurementInsertSql() {
  static const auto& sql = *new const std::string([] {
    std::string placeholders;
    // One placeholder per column, with a comma before each but the first, so three columns would
    // give "?,?,?". Taking the count from the column list keeps it equal to the number of names.
    for (size_t i = 0; i < measurementColumns().size(); ++i) placeholders += i ? ",?" : "?";
    return "INSERT INTO RumMeasurement (" + measurementColumnList() + ") VALUES (" + placeholders +
           ")";
  }());
  return sql;
}

// ---- the session columns ----

#define QVX_S_TEXT(column, getter, setter) QVX_COLUMN_TEXT(QVXSessionInfo, column, getter, setter)
// Session integers are read and written as int32_t, so a getter with a wider type would be
// narrowed on binding.
#define QVX_S_INT(column, getter, setter) \
  QVX_COLUMN_INT(QVXSessionInfo, column, getter, setter, int32_t)
#define QVX_S_BOOL(column, getter, setter) QVX_COLUMN_BOOL(QVXSessionInfo, column, getter, setter)
#define QVX_S_DATE(column, getter, setter) QVX_COLUMN_DATE(QVXSessionInfo, column, getter, setter)

// Finds a descriptor by column name. The order of this table has no effect on the SQL, because
// positions come from the insert, update and select lists. The returned reference stays valid for
// the life of the process, as the vector is neither changed nor destroyed.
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
         // Stored as a REAL. A double holds every uint32_t value exactly, so the cast in the
         // reader gets the same number back. An unknown size is written as NULL.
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
  // A linear search, comparing the text of the names. Each name used in the lists below needs an
  // entry here, even one with neither binder nor reader.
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
  // Starts from a copy of the insert list, which must stay defined above this one: globals in one
  // source file are initialized in order of definition, and the other way round this would read an
  // unset reference.
  auto columns = kSessionInsertColumns;
  const auto jailbroken = std::find(columns.begin(), columns.end(), "isJailbroken");
  // Relies on applShortVersion directly following isJailbroken in the insert list. Counting from
  // 0, isJailbroken moves from 18 to 19 and applShortVersion from 19 to 18, with all other
  // positions unchanged. Removing isJailbroken from the insert list, or making it the last entry,
  // would make this access invalid.
  std::iter_swap(jailbroken, jailbroken + 1);
  return columns;
}());

// Puts the suffix after every name and ", " between entries: names a and b with "=?" give "a=?,
// b=?", and with an empty suffix "a, b". An empty list gives an empty string.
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
    // The placeholder count follows kSessionInsertColumns, so its entry i is parameter i+1. A
    // column whose binder is null still takes up a position, and SQLite treats a parameter that
    // was never bound as NULL.
    for (size_t i = 0; i < kSessionInsertColumns.size(); ++i) placeholders += i ? ",?" : "?";
    return "INSERT INTO RumSessionInfo (" + joined(kSessionInsertColumns, "") + ") VALUES (" +
           placeholders + ")";
  }());
  return sql;
}
// The 26 columns of kSessionUpdateColumns take parameters 1 to 26, so visitorId is 27 and
// sessionId 28. Adding a column to the list moves both. Columns listed without a binder are set to
// NULL by each update unless a value is bound for them.
const std::string& sessionUpdateSql() {
  static const auto& sql =
      *new const std::string("UPDATE RumSessionInfo SET " + joined(kSessionUpdateColumns, "=?") +
                             " WHERE visitorId=? AND sessionId=?");
  return sql;
}
// Returns all sessions, the latest started first. Result column i corresponds to entry i of
// kSessionSelectColumns, not to the insert order.
const std::string& sessionSelectSql() {
  static const auto& sql =
      *new const std::string("SELECT " + joined(kSessionSelectColumns, "") +
                             " FROM RumSessionInfo ORDER BY startedTimestamp DESC");
  return sql;
}

// Any type not named here, including an unknown value read from the database, answers false.
bool isActionOrLifecycle(int64_t type) {
  return type == QVXEventTypeManualAction || type == QVXEventTypeAutoAction ||
         type == QVXEventTypeAppStart || type == QVXEventTypeDisplay ||
         type == QVXEventTypeRedisplay;
}

// Writes one indented line per measurement, with commas between them. Entries are dereferenced
// without a test, so the list must not contain null pointers.
std::string describeList(const QVXMeasurementList& list) {
  std::string text = "(";
  for (const auto& measurement : list) {
    text += "\n    " + measurement->description();
    text += ",";
  }
  // Drops the comma after the last entry. Without the test, an empty list would lose its opening
  // parenthesis.
  if (!list.empty()) text.pop_back();
  return text + "\n)";
}

// Executes SQL without results, holding the connection's mutex so that the error read belongs to
// it; empty on success, else SQLite's message.
std::optional<std::string> execute(sqlite3* db, const char* sql) {
  // The connection mutex is recursive, so sqlite3_exec can take it again on this thread. Where
  // SQLite runs without connection mutexes this is null, and entering or leaving a null mutex does
  // nothing.
  sqlite3_mutex* mutex = sqlite3_db_mutex(db);
  sqlite3_mutex_enter(mutex);
  char* message = nullptr;
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  std::optional<std::string> error;
  // SQLite may fail without providing a message, in which case the connection's last error is
  // used. That error can be overwritten by another thread's call, so it has to be copied before
  // the mutex is released.
  if (code != SQLITE_OK) error = message != nullptr ? message : sqlite3_errmsg(db);
  // The message was allocated by SQLite and must be released with its own function, after the copy
  // above. Passing null is allowed.
  sqlite3_free(message);
  sqlite3_mutex_leave(mutex);
  return error;
}

// Each thread has its own value, so no lock is needed, but the reference should be used only on
// the thread that obtained it. Statement writes it on failure and does not clear it on success, so
// it says something only right after a call that failed.
QVXSqliteAbstractionLayer::Failure& lastFailureOfThread() {
  thread_local QVXSqliteAbstractionLayer::Failure failure;
  return failure;
}

}  // namespace qvx::sqlite_rows
