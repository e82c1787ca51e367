#pragma once

// The event store's table, its statements and the file layout, shared by the parts of the store:
// the connection (event_store_connection.h), the writer (sqlite_event_writer.h), the send pass's
// reader (sqlite_send_pass.h) and the file upkeep (sqlite_file_upkeep.h).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/ios-core/Events/beacon_event.h"
#include "agent/ios-core/Events/event_road_limits.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"

namespace qvx::event_store {


inline constexpr LogCategory kEventStoreCategory = LogCategory::database;
inline constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS Events\n(id INTEGER PRIMARY KEY AUTOINCREMENT,\ntimestamp REAL,\n"
    "beaconUrl TEXT,\napplicationId TEXT,\ndispatchType Int,\nevent TEXT )";
inline constexpr const char* kInsert =
    "INSERT INTO Events\n(timestamp,\nbeaconUrl,\napplicationId,\ndispatchType,\nevent)\n"
    "Values(?, ?, ?, ?, ?)";
#define QVX_EVENT_COLUMNS "SELECT id,\ntimestamp,\nbeaconUrl,\napplicationId,\ndispatchType,\nevent"
inline constexpr const char* kSelect = QVX_EVENT_COLUMNS "\nFROM Events";
// The same columns and the flags, for the rows of a body.
inline constexpr const char* kSelectRowColumns = QVX_EVENT_COLUMNS ",\nflags\nFROM Events";
inline constexpr const char* kSelectRows = QVX_EVENT_COLUMNS ",\nflags\nFROM Events INDEXED BY EventsSendOrder";
#undef QVX_EVENT_COLUMNS
// The insert once the table has the columns of the send pass.
inline constexpr const char* kInsertDescribed =
    "INSERT INTO Events\n(timestamp,\nbeaconUrl,\napplicationId,\ndispatchType,\nevent,\n"
    "textLength,\nstartTime,\nflags)\nValues(?, ?, ?, ?, ?, ?, ?, ?)";
// The send pass's columns: the text's length in bytes, StoredEventTraits::startTime, and flags.
// Rows written before the columns existed have NULL in them until described.
inline constexpr int kUnenriched = 1;
inline constexpr int kMissingData = 2;
inline constexpr int kRewritten = 4;
inline constexpr const char* kPassColumns[][2] = {
    {"textLength", "ALTER TABLE Events ADD COLUMN textLength INTEGER"},
    {"startTime", "ALTER TABLE Events ADD COLUMN startTime INTEGER"},
    {"flags", "ALTER TABLE Events ADD COLUMN flags INTEGER"}};
// Rows in the order of the pass (with what filling a body looks at), rows by start time, and the
// few rows that need attention (undescribed, unreadable, unenriched or rewritten).
inline constexpr const char* kPassIndexes[] = {
    "CREATE INDEX IF NOT EXISTS EventsSendOrder ON Events(dispatchType DESC, id, textLength, "
    "flags)",
    "CREATE INDEX IF NOT EXISTS EventsStartTime ON Events(startTime)",
    "CREATE INDEX IF NOT EXISTS EventsAttention ON Events(dispatchType DESC, id) WHERE flags IS "
    "NOT 0",
    "CREATE INDEX IF NOT EXISTS EventsLength ON Events(textLength)"};
// Rows not yet described (flags NULL), found through the attention index (NULL IS NOT 0).
inline constexpr const char* kUndescribed = "flags IS NOT 0 AND flags IS NULL";
inline constexpr const char* kPassOrder = "\nORDER BY dispatchType DESC, id";
// The file's layout: pages of 16 KiB, and the bookkeeping for incremental vacuums. A row and its
// index entries reach the log and then the file a page at a time; with pages of 4 KiB a row cost
// about one and a half times as much to insert and to delete.
inline constexpr std::int64_t kPageSize = 16384;
inline constexpr const char* kFileLayout[] = {"PRAGMA page_size = 16384",
                                       "PRAGMA auto_vacuum = INCREMENTAL"};
// `PRAGMA auto_vacuum` of a file that keeps the bookkeeping for incremental vacuums.
inline constexpr std::int64_t kIncrementalAutoVacuum = 2;
// The log's pages at which it is copied into the file (PRAGMA wal_autocheckpoint, and the copier's
// own limit). A commit writes about six pages (the table's, its four indexes' and the id
// counter's), whatever its rows, and every copy waits for the disk twice and the log's header once
// more when it starts over: the larger the log, the fewer of those waits per row (a log of 4 MiB
// held four threads' adds to about two thirds of this one's rate).
inline constexpr int kLogPagesBeforeCopy = 1024;  // 16 MiB of 16 KiB pages
// With the reader and the log's copier open, the store's connections share the file's locks: the
// first of them to look at a new log rebuilds its index under a lock of its own, and the others
// meeting that lock wait for it this long instead of failing their write or read.
inline constexpr int kBusyWaitMilliseconds = 2000;
// The leading bytes of a damaged file that are logged (50 hexadecimal digits).
inline constexpr std::size_t kSampledBytes = 25;

inline std::string storedFlagText(bool value) { return value ? "true" : "false"; }

// The deepest nesting of arrays and objects in a JSON text; from this depth on, whether a read
// accepts the text is asked of the reader itself.
inline constexpr int kDeepNesting = 256;
inline int nestingDepth(std::string_view json) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++depth);
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return deepest;
}

inline DispatchType dispatchTypeOfCode(int code) {
  if (code == 2) return DispatchType::instant;
  if (code == 1) return DispatchType::priority;
  return DispatchType::normal;
}

}  // namespace qvx::event_store
