// The classic store: bulk inserts of measurements through the SQLite layer beside a plain SQLite
// loop on the same schema (one prepared insert, one transaction per batch), and the enqueueing
// of one measurement with an empty and with a long job queue (its duplicate scan runs under the
// worker's lock).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Communication/qvx_db_manager.h"
#include "agent/classic/Quorvane/Communication/qvx_sqlite_abstraction_layer.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "platform/foundation/system/app_sandbox.h"

namespace {

using qvx::QVXMeasurement;
using qvx::QVXMeasurementList;

// One instance serves the whole process through setUp(), so every measurement shares the same
// session and the counter runs on across benchmarks. The logger cast gives null for another logger
// type, and the level is then left alone.
struct StoreBenchSetUp {
  StoreBenchSetUp() {
    platform::AppSandbox::setUpFresh("StoreBench");
    if (auto logger =
            std::dynamic_pointer_cast<qvx::Logger>(qvx::Assembly::shared().getLegacyLogger())) {
      logger->setLogLevel(qvx::LogLevel::off);
    }
    session->setVisitorId(12345678901234);
    session->setSessionId(7);
    session->setSessionSequence(2);
  }
  std::shared_ptr<qvx::QVXSessionInfo> session = std::make_shared<qvx::QVXSessionInfo>();
  // Incremented before use, so the first measurement gets 1. It is not reset between benchmarks,
  // which keeps sequence numbers distinct within the shared session.
  uint32_t next = 0;
};

StoreBenchSetUp& setUp() {
  static StoreBenchSetUp instance;
  return instance;
}

// A web request measurement with a fresh key.
std::shared_ptr<QVXMeasurement> makeMeasurement() {
  auto& s = setUp();
  auto m = std::make_shared<QVXMeasurement>();
  m->setSessionIdent(s.session);
  m->setEventType(qvx::QVXEventTypeWebRequest);
  m->setName("https://api.example.com/v1/items");
  // Must come before the timestamps, which read the new value: with next at 1, the start is
  // 1714555812.01 and the stop 1714555812.31, matching the duration of 0.3.
  m->setLifecycleSequence0(++s.next);
  m->setStartTimestamp(platform::Date(1714555812.0 + s.next * 0.01));
  m->setStopTimestamp(platform::Date(1714555812.3 + s.next * 0.01));
  m->setDuration(0.3);
  m->setConnectionType("wifi");
  m->setNetworkProtocol("802.11");
  m->setCustomValueString("200");
  m->setBytesSent(1200);
  m->setBytesReceived(48000);
  m->setThreadId(259);
  return m;
}

QVXMeasurementList makeBatch(int64_t size) {
  QVXMeasurementList batch;
  for (int64_t i = 0; i < size; ++i) batch.push_back(makeMeasurement());
  return batch;
}

void BM_StoreInsertBulkMeasurements(benchmark::State& state) {
  setUp();
  auto layer = qvx::QVXSqliteAbstractionLayer::create();
  int64_t stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Keeps the table from growing without limit while the clock is paused. With batches of 1000,
    // 50,000 does not yet exceed the limit, so the table is emptied after the 51st batch.
    if (stored > 50'000) {
      // The cut-off lies beyond every start time made here: even the largest 32-bit counter adds
      // only about 43 million seconds to 1714555812.
      layer->deleteMeasurementsBeforeDate(platform::Date(4e9));
      stored = 0;
    }
    // Built while timing is paused, so that creating the measurements does not count as insertion
    // time.
    const auto batch = makeBatch(state.range(0));
    state.ResumeTiming();
    stored += layer->insertBulkMeasurements(&batch);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StoreInsertBulkMeasurements)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);

// The same rows through one prepared statement in one transaction, binding the 42 columns.
void BM_PlainSqliteInsert(benchmark::State& state) {
  setUp();
  const std::string path = platform::AppSandbox::temporaryDirectory() + "/plain.sqlite";
  // The library may call this function several times, for each batch size and while it settles the
  // iteration count. Without the removal, a later call would open the table and rows of the one
  // before.
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, qvx::QVXSqliteAbstractionLayer::createTableStatements()[2].c_str(), nullptr,
               nullptr, nullptr);
  std::string sql = "INSERT INTO RumMeasurement VALUES (?";
  // The string already holds the first placeholder, so 41 more make 42. The insert names no
  // columns, so the bind positions below must follow the order in which the table declares them.
  for (int i = 1; i < 42; ++i) sql += ",?";
  sql += ")";
  int64_t stored = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (stored > 50'000) {
      sqlite3_exec(db, "DELETE FROM RumMeasurement", nullptr, nullptr, nullptr);
      stored = 0;
    }
    const auto batch = makeBatch(state.range(0));
    state.ResumeTiming();
    // Without an explicit transaction SQLite would commit each insert by itself. Here a batch pays
    // for one begin, one prepare and one commit, which weigh fully on a batch of 1 and are spread
    // thin over 1000.
    sqlite3_exec(db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    for (const auto& m : batch) {
      // The dereferences in this loop are not checked; they rely on makeMeasurement and the shared
      // session having filled these fields.
      sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(*m->visitorId()));
      sqlite3_bind_int(stmt, 2, static_cast<int>(m->sessionId()));
      sqlite3_bind_int(stmt, 3, static_cast<int>(m->eventType()));
      // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the string need not live
      // until the step.
      sqlite3_bind_text(stmt, 4, m->name().c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(stmt, 5, m->startTimestamp()->timeIntervalSince1970());
      sqlite3_bind_double(stmt, 6, m->stopTimestamp()->timeIntervalSince1970());
      sqlite3_bind_int64(stmt, 7, m->customValue());
      sqlite3_bind_double(stmt, 8, m->duration());
      sqlite3_bind_int(stmt, 9, 0);
      sqlite3_bind_text(stmt, 10, m->connectionType()->c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_null(stmt, 11);
      sqlite3_bind_text(stmt, 12, m->networkProtocol()->c_str(), -1, SQLITE_TRANSIENT);
      for (int column = 13; column <= 20; ++column) sqlite3_bind_int(stmt, column, 0);
      sqlite3_bind_double(stmt, 21, 0.0);
      sqlite3_bind_text(stmt, 22, m->customValueString()->c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(stmt, 23, static_cast<int>(m->lifecycleSequence0()));
      for (int column = 24; column <= 34; ++column) sqlite3_bind_null(stmt, column);
      sqlite3_bind_int64(stmt, 35, m->bytesReceived());
      sqlite3_bind_int64(stmt, 36, m->bytesSent());
      sqlite3_bind_int(stmt, 37, m->threadId());
      for (int column = 38; column <= 41; ++column) sqlite3_bind_null(stmt, column);
      sqlite3_bind_int(stmt, 42, m->sessionSequence());
      sqlite3_step(stmt);
      // A stepped statement has to be reset before it can be bound and run again. Reset keeps the
      // old bindings, but each row binds all 42 columns anew, so nothing carries over.
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
    // Counts the rows offered, whereas the store benchmark adds up what its layer returns.
    stored += state.range(0);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainSqliteInsert)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One measurement enqueued on a stopped worker holding `queued` measurement jobs.
void BM_EnqueueInsertMeasurement(benchmark::State& state) {
  setUp();
  const auto queued = static_cast<std::size_t>(state.range(0));
  std::shared_ptr<qvx::QVXDBManager> manager;
  // Drops the old manager before making the next, then fills it to the starting length. The worker
  // is not started, so the jobs stay queued.
  const auto refill = [&] {
    manager.reset();
    manager = qvx::QVXDBManager::initAndStart(false);
    for (std::size_t i = 0; i < queued; ++i) {
      manager->enqueueCategory(qvx::QVXDBCategoryInsertMeasurement, makeMeasurement());
    }
  };
  refill();
  auto next = makeMeasurement();
  for (auto _ : state) {
    if (!manager->enqueueInsertMeasurement(next)) state.SkipWithError("refused");
    state.PauseTiming();
    // A new measurement each time, so that the duplicate scan does not meet the one just queued.
    next = makeMeasurement();
    // Bounds the drift in queue length: with 4000 queued, the timed call meets 4000 to 4063 jobs,
    // and at 4064 the queue is rebuilt off the clock.
    if (manager->actualQueueLength() >= queued + 64) refill();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EnqueueInsertMeasurement)->Arg(0)->Arg(4000)->Unit(benchmark::kMicrosecond);

}  // namespace
