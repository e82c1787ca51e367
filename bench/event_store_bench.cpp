// The event store beside plain SQLite loops on the same kind of file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Persistence/Database/sqlite_manager.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "bench/baseline_ratio.h"
#include "platform/foundation/system/app_sandbox.h"
#include "tests/agent/core/Persistence/inactive_size_monitor.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace {

using platform::Value;
using platform::ValueDict;

// A clock that stands still: it answers the same instant on each call, the value plainLoop binds
// as its rows' timestamp.
class BenchTimeline final : public qvx::TimelineProtocol {
 public:
  platform::Date agentTime() const override { return platform::Date(1700000000.0); }
};

using SilentLogger = qvx::RecordingLogger;

// About 400 bytes of JSON.
qvx::BeaconEvent typicalEvent(int i) {
  // Only duration and start_time depend on i: for i = 5 they are 1239 and 1700000000005. Rows
  // therefore differ while their JSON keeps its length, since 1234 + i stays at four digits for
  // the indices used here (at most 1000).
  ValueDict attributes{{"event.kind", Value("RUM_EVENT")},
                       {"event.type", Value("view")},
                       {"view.name", Value("ProductListViewController")},
                       {"qv.rum.sid", Value("1234567890123_4-0")},
                       {"qv.rum.instance.id", Value("1234567890123")},
                       {"device.model", Value("iPhone15,2")},
                       {"os.name", Value("iOS")},
                       {"os.version", Value("17.1")},
                       {"app.version", Value("4.2.1")},
                       {"duration", Value(std::int64_t{1234 + i})},
                       {"start_time", Value(std::int64_t{1700000000000LL + i})},
                       {"characteristics.has_view", Value(true)},
                       {"network.type", Value("wifi")},
                       {"geo.country", Value("AT")}};
  return qvx::BeaconEvent(std::nullopt, std::nullopt, "https://bench.example/mbeacon", "app",
                          qvx::DispatchType::normal, std::move(attributes));
}

// A started store in a fresh sandbox. Google Benchmark may call a benchmark function several times
// while it looks for an iteration count, so a fixture built inside the function keeps one call's
// rows out of the next. The store is declared after the manager and so is destroyed before it.
struct StoreFixture {
  StoreFixture() {
    platform::AppSandbox::setUpFresh("StoreBench");
    manager = std::make_shared<qvx::SQLiteManager>(
        qvx::FilePersistenceMode::disk, qvx::SQLiteDatabaseFileManager("QVEvents_", "1.0.0.0"),
        std::make_shared<SilentLogger>(), std::make_shared<BenchTimeline>());
    store = std::make_shared<qvx::EventsDataSource>(
        manager, std::make_shared<qvx::InactiveDatabaseFileSizeMonitor>(), false,
        std::make_shared<SilentLogger>());
    store->start();
  }
  std::string path() const { return manager->fileManager().currentDatabasePath(); }
  // A batch: every add but the last returns at once; the last one waits for the group.
  void addBatch(int count) {
    // For a count of 100 this loop queues indices 0 to 98, and the waiting add below makes the
    // hundredth event. That last add is unconditional, so a count of 0 would still store one
    // event; the callers pass 100 or 1000.
    for (int i = 0; i + 1 < count; ++i) {
      store->add(std::make_shared<qvx::BeaconEvent>(typicalEvent(i)), nullptr);
    }
    auto last = typicalEvent(count);
    store->add(last);
  }
  std::shared_ptr<qvx::SQLiteManager> manager;
  std::shared_ptr<qvx::EventsDataSource> store;
};

// Nothing is removed between iterations, so the table grows by count rows each time and later
// batches go into a larger one.
void BM_StoreAddBatch(benchmark::State& state) {
  StoreFixture fixture;
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) fixture.addBatch(count);
  state.SetItemsProcessed(state.iterations() * count);
}
// Wall time is used because the calling thread spends part of a batch waiting for the commit,
// which its own CPU time would not show.
BENCHMARK(BM_StoreAddBatch)->Arg(100)->Arg(1000)->UseRealTime();

// Events per second of one thread whose every add waits for its own commit: the rate four
// threads would reach without group commit (BM_StoreAddFourThreads compares with it).
double commitEachPerSecond = 0;

void BM_StoreAddEach(benchmark::State& state) {
  StoreFixture fixture;
  const int count = static_cast<int>(state.range(0));
  // Taken after the fixture is built, so opening the store does not count towards the rate.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) {
      auto event = typicalEvent(i);
      fixture.store->add(event);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Two iterations of 100 adds that took 0.1 s together would give 2000 per second.
  // BM_StoreAddFourThreads is registered later and reads this value, so the order of registration
  // matters.
  commitEachPerSecond = static_cast<double>(state.iterations() * count) / seconds;
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_StoreAddEach)->Arg(100)->Iterations(2)->UseRealTime();

// A plain loop: one prepared INSERT, JSON made from the same dictionary, a commit per event or
// one transaction per batch.
void plainLoop(benchmark::State& state, bool oneTransaction) {
  // The fixture supplies the file with its Events table. Its store gets no adds here; the rows go
  // in through a second connection to the same file.
  StoreFixture fixture;
  sqlite3* db = nullptr;
  sqlite3_open(fixture.path().c_str(), &db);
  // The store's file settings: write-ahead log (kept in the file) without a wait for the disk on
  // each commit.
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO Events (timestamp, beaconUrl, applicationId, dispatchType, "
                     "event) VALUES (?, ?, ?, ?, ?)",
                     -1, &insert, nullptr);
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Without BEGIN, SQLite is in autocommit mode and each step below commits its own row: 100
    // commits for a count of 100, against a single one with it.
    if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
      // The event is built inside the timed loop, as in addBatch, so both sides carry that cost.
      const auto event = typicalEvent(i);
      const std::string json = *qvx::EventJson::toJson(event.attributes(), nullptr);
      sqlite3_bind_double(insert, 1, 1700000000.0);
      // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the string need not
      // outlive it. The length of -1 means up to the terminating null.
      sqlite3_bind_text(insert, 2, event.beaconUrl().c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, event.applicationId().c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 4, 0);
      sqlite3_bind_text(insert, 5, json.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      // A stepped statement must be reset before it takes new bindings, or the next round's binds
      // fail. The reset keeps the old values, but all five are bound again.
      sqlite3_reset(insert);
    }
    if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  // The statement goes before the connection: sqlite3_close answers SQLITE_BUSY and leaves the
  // connection open while a statement remains.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * count);
}
void BM_PlainLoopOneTransaction(benchmark::State& state) { plainLoop(state, true); }
BENCHMARK(BM_PlainLoopOneTransaction)->Arg(100)->Arg(1000)->UseRealTime();
void BM_PlainLoopCommitEach(benchmark::State& state) { plainLoop(state, false); }
BENCHMARK(BM_PlainLoopCommitEach)->Arg(100)->Iterations(2)->UseRealTime();

void BM_StoreReadAll(benchmark::State& state) {
  StoreFixture fixture;
  for (int i = 0; i < 10; ++i) fixture.addBatch(1000);
  for (auto _ : state) benchmark::DoNotOptimize(fixture.store->getAllSortedByPriority());
  // The 10000 is the ten batches of 1000 stored before the timed loop; the two must change
  // together.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_StoreReadAll)->Unit(benchmark::kMillisecond);

void BM_PlainSelectWithNlohmann(benchmark::State& state) {
  StoreFixture fixture;
  for (int i = 0; i < 10; ++i) fixture.addBatch(1000);
  sqlite3* db = nullptr;
  sqlite3_open(fixture.path().c_str(), &db);
  for (auto _ : state) {
    sqlite3_stmt* select = nullptr;
    // Prepared and finalized within each iteration, so the time includes compiling the SQL as well
    // as reading the rows.
    sqlite3_prepare_v2(db,
                       "SELECT id, timestamp, beaconUrl, applicationId, dispatchType, event FROM "
                       "Events ORDER BY dispatchType DESC",
                       -1, &select, nullptr);
    std::vector<nlohmann::json> rows;
    while (sqlite3_step(select) == SQLITE_ROW) {
      // Columns count from 0, so 5 is event. Its text pointer is valid until the next step, hence
      // the parse at once into a value of its own. The final false turns exceptions off: malformed
      // text would add a discarded value instead of throwing.
      rows.push_back(nlohmann::json::parse(
          reinterpret_cast<const char*>(sqlite3_column_text(select, 5)), nullptr, false));
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_PlainSelectWithNlohmann)->Unit(benchmark::kMillisecond);

void BM_StoreRemove100Of10000(benchmark::State& state) {
  StoreFixture fixture;
  for (int i = 0; i < 10; ++i) fixture.addBatch(1000);
  for (auto _ : state) {
    state.PauseTiming();
    auto events = fixture.store->getAll();
    // Keeps the first 100 events for removal. begin() + 100 needs at least that many, which the
    // 10000 seeded rows provide.
    events.erase(events.begin() + 100, events.end());
    // Replaces the 100 about to be removed, so the size holds from one iteration to the next:
    // 10000 + 100 - 100.
    fixture.addBatch(100);
    state.ResumeTiming();
    fixture.store->remove(events);
  }
}
BENCHMARK(BM_StoreRemove100Of10000)->Unit(benchmark::kMillisecond)->Iterations(20);

// Thread 0 sets this before its loop and the other threads touch it only inside theirs, after the
// barrier, so it needs no lock.
std::shared_ptr<StoreFixture> sharedFixture;

// Four threads, each add waiting for its commit. "events_per_s" is the rate of all four together
// (goal: 20,000), "commit_each_per_s" the rate of BM_StoreAddEach in this run and "x_commit_each"
// their quotient.
void BM_StoreAddFourThreads(benchmark::State& state) {
  if (state.thread_index() == 0) sharedFixture = std::make_shared<StoreFixture>();
  // The first loop iteration waits for every thread (google benchmark's barrier).
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto event = typicalEvent(1);
    sharedFixture->store->add(event);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(state.iterations());
  // Google Benchmark sums items and plain counters over the threads. That suits the items above,
  // but a rate for all four set by each thread would come out four times too high.
  if (state.thread_index() != 0) return;
  // Every thread runs as many iterations over about the same span; the first one reports.
  const double perSecond = static_cast<double>(state.iterations() * state.threads()) / seconds;
  state.counters["events_per_s"] = perSecond;
  qvx::bench::reportGoal(state, perSecond >= 20000, ">= 20k events/s from four threads",
                         qvx::bench::figureText(perSecond / 1000, "k events/s"));
  // Still 0 when BM_StoreAddEach was filtered out of the run; the comparison is then left out
  // instead of dividing by zero. With 24000 here and 6000 there, the quotient is 4.
  if (commitEachPerSecond > 0) {
    state.counters["commit_each_per_s"] = commitEachPerSecond;
    state.counters["x_commit_each"] = perSecond / commitEachPerSecond;
  }
}
BENCHMARK(BM_StoreAddFourThreads)->Threads(4)->UseRealTime()->MinTime(2.0);

}  // namespace
