/*
 * Checks the agent's SQLite store files against what the server acknowledged. The stores are found
 * by looking in the temporary folder for a .sqlite file with the wanted table, and their rows are
 * read into the same record types the server's acknowledgements use. One entry point polls until
 * no acknowledged record is left in either store; the other counts what was sent and acknowledged,
 * prints it and judges the run. Both go through acknowledgedAmong, so waiting and reporting apply
 * the same rule. Polling first and reporting afterwards gives the agent time to drop its records.
 */
#include "examples/demo-app/delivery_report.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "examples/demo-app/demo_support.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "tests/support/test_peer.h"

namespace demo {
namespace {

using platform::printLine;

// A store file of the agent, opened read-only.
class StoreFile {
 public:
  explicit StoreFile(const std::string& path) {
    // SQLite can hand back a handle even when opening fails, so it is closed here. The null left
    // behind makes each() answer false and turns the destructor's close into a no-op.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~StoreFile() { sqlite3_close(db_); }
  // A copy would close the same handle a second time.
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  // The result of each() is ignored on purpose of the answer: a file that can't be opened or
  // queried simply counts as not having the table.
  bool hasTable(const std::string& name) {
    bool found = false;
    each("SELECT name FROM sqlite_master WHERE type = 'table'",
         [&](sqlite3_stmt* row) { found = found || text(row, 0) == name; });
    return found;
  }
  // Calls `onRow` for each row of `query`; false when the query failed.
  bool each(const char* query, const std::function<void(sqlite3_stmt*)>& onRow) {
    // Stays null when preparing fails, and finalizing a null statement does nothing, so the error
    // path needs no case of its own.
    sqlite3_stmt* statement = nullptr;
    if (db_ == nullptr || sqlite3_prepare_v2(db_, query, -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      return false;
    }
    // The loop ends on the first status that is not a row. SQLITE_DONE means all rows were seen;
    // another status is an error, and by then onRow may already have run for some rows, so callers
    // must drop what they collected when this returns false.
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(statement)) == SQLITE_ROW) onRow(statement);
    sqlite3_finalize(statement);
    return status == SQLITE_DONE;
  }
  // Copies the column at once, because SQLite's pointer is only good until the next step or
  // finalize. A NULL column becomes an empty string.
  static std::string text(sqlite3_stmt* row, int column) {
    const unsigned char* value = sqlite3_column_text(row, column);
    return value == nullptr ? std::string() : reinterpret_cast<const char*>(value);
  }

 private:
  sqlite3* db_ = nullptr;
};

// The agent's store file that holds `table`, in the app's temporary folder.
std::optional<std::string> storeWithTable(const std::string& table) {
  const std::string folder = platform::FileManager::defaultManager()->temporaryDirectory().path();
  std::error_code error;
  // With the error code, a folder that can't be opened gives an empty walk instead of an
  // exception, and the answer is then nullopt. The walk has no fixed order, so if two files had
  // the table either one could be returned.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".sqlite") continue;
    // The temporary StoreFile is closed at the end of the condition, before the caller opens the
    // same path again.
    if (StoreFile(entry.path().string()).hasTable(table)) return entry.path().string();
  }
  return std::nullopt;
}

// The arguments are not interchangeable. An acknowledged measurement with sequence "7" matches
// only a stored row with "7", while one without a sequence matches each stored row with the same
// visitor, session and type, since a stored row always carries some text there.
bool sameMeasurement(const BeaconMeasurement& acknowledged, const BeaconMeasurement& stored) {
  return acknowledged.visitor == stored.visitor && acknowledged.session == stored.session &&
         acknowledged.type == stored.type &&
         (!acknowledged.sequence || acknowledged.sequence == stored.sequence);
}

bool sameEvent(const nlohmann::json& a, const nlohmann::json& b) { return a == b; }

// How many of the records a store still holds were acknowledged.
template <class Record, class Acknowledges>
std::size_t acknowledgedAmong(const std::vector<Record>& left,
                              const std::vector<Record>& acknowledged, Acknowledges same) {
  // Counts stored records, not pairs: with A, B, B stored and B, C acknowledged the result is 2.
  // Each stored record is compared until the first match.
  return static_cast<std::size_t>(std::count_if(left.begin(), left.end(), [&](const Record& stored) {
    return std::any_of(acknowledged.begin(), acknowledged.end(),
                       [&](const Record& taken) { return same(taken, stored); });
  }));
}

// Prints how many records a store still holds and how many of them were acknowledged; false when
// the store could not be read or holds an acknowledged record.
template <class Record, class Acknowledges>
bool reportStore(const std::string& title, const std::optional<std::vector<Record>>& left,
                 const std::vector<Record>& acknowledged, Acknowledges same) {
  // No value means the read failed, which fails the report; an empty vector means a readable store
  // with nothing left, which passes.
  if (!left) {
    printLine("  " + title + ": could not be read");
    return false;
  }
  const std::size_t stillThere = acknowledgedAmong(*left, acknowledged, same);
  printLine("  " + title + ": " + std::to_string(left->size()) + " left, " +
            std::to_string(stillThere) + " of them acknowledged");
  // Records nobody acknowledged may stay: 5 left with 0 acknowledged passes, 5 left with 1
  // acknowledged does not.
  return stillThere == 0;
}

std::optional<std::vector<BeaconMeasurement>> storedMeasurements() {
  const auto path = storeWithTable("RumMeasurement");
  if (!path) return std::vector<BeaconMeasurement>{};  // nothing was ever stored
  std::vector<BeaconMeasurement> rows;
  const bool read = StoreFile(*path).each(
      "SELECT visitorId, sessionId, eventType, lifecycleSequence0 FROM RumMeasurement",
      [&](sqlite3_stmt* row) {
        // The column numbers follow the SELECT list, and the values follow the field order of
        // BeaconMeasurement; change all three together. A NULL sequence arrives here as a set but
        // empty string.
        rows.push_back({StoreFile::text(row, 0), StoreFile::text(row, 1), StoreFile::text(row, 2),
                        StoreFile::text(row, 3)});
      });
  if (!read) return std::nullopt;
  return rows;
}

std::optional<std::vector<nlohmann::json>> storedEvents() {
  const auto path = storeWithTable("Events");
  if (!path) return std::vector<nlohmann::json>{};
  std::vector<nlohmann::json> rows;
  const bool read = StoreFile(*path).each("SELECT event FROM Events", [&](sqlite3_stmt* row) {
    // Parsing without exceptions turns unreadable text into a discarded value. The row is still
    // added, so it counts among the records left.
    rows.push_back(nlohmann::json::parse(StoreFile::text(row, 0), nullptr, false));
  });
  if (!read) return std::nullopt;
  return rows;
}

}  // namespace

bool waitUntilTheStoresLetGoOfWhatWasAcknowledged(const MonitoringServer& server) {
  // Starting at the present moment makes the first turn of the loop read the stores at once.
  auto nextLook = std::chrono::steady_clock::now();
  return platform::RunLoop::main().runUntil(
      [&] {
        // The stores are files: read them every 50 ms, not on every turn of the loop.
        if (std::chrono::steady_clock::now() < nextLook) return false;
        nextLook = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        // Taken anew at each look, because more answers may come in while the loop runs.
        const Acknowledged taken = server.acknowledged();
        const auto measurements = storedMeasurements();
        const auto events = storedEvents();
        // A store that could not be read counts as not finished yet, so the next look tries again
        // instead of ending the wait.
        return measurements && events &&
               acknowledgedAmong(*measurements, taken.measurements, sameMeasurement) == 0 &&
               acknowledgedAmong(*events, taken.events, sameEvent) == 0;
      },
      kPatienceSeconds);
}

bool reportDeliveries(const MonitoringServer& server, const qvx::testing::TestPeer& peer) {
  std::size_t beacons = 0;
  std::size_t measurements = 0;
  std::size_t eventRequests = 0;
  std::size_t events = 0;
  for (const auto& request : peer.requests()) {
    // isClassicBeacon has checked that the inflated body is there, which the dereference below
    // relies on.
    if (isClassicBeacon(request)) {
      ++beacons;
      measurements += measurementsOfBeacon(*request.inflatedBody).size();
    } else if (request.isEventRequest && request.method == "POST" && request.inflatedEventBody) {
      ++eventRequests;
      events += eventsOfRequest(*request.inflatedEventBody).size();
    }
  }
  const Acknowledged taken = server.acknowledged();
  printLine("sent and acknowledged:");
  printLine("  classic road: " + std::to_string(beacons) + " beacons with " + std::to_string(measurements) +
            " measurements sent; " + std::to_string(taken.beacons) + " beacons with " +
            std::to_string(taken.measurements.size()) + " measurements acknowledged with a configuration");
  printLine("  event road: " + std::to_string(eventRequests) + " requests with " + std::to_string(events) +
            " events sent; " + std::to_string(taken.eventRequests) + " requests with " +
            std::to_string(taken.events.size()) + " events acknowledged with a configuration");
  printLine("the agent's stores after the run:");
  // Both reports run before their results are combined; joined directly with && a failure of the
  // first would keep the second line from being printed.
  const bool classicEmptied =
      reportStore("classic measurements", storedMeasurements(), taken.measurements, sameMeasurement);
  const bool eventsEmptied = reportStore("stored events", storedEvents(), taken.events, sameEvent);
  // Empty stores alone prove little: had nothing been acknowledged, both counts would be zero as
  // well. So each road must also have at least one acknowledged request.
  return classicEmptied && eventsEmptied && taken.beacons > 0 && taken.eventRequests > 0;
}

}  // namespace demo
