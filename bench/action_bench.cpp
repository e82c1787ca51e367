// Classic actions, which run on every tap and view appearance: a root action with one value, a
// lifecycle action, and eight threads reporting errors into one tree; beside the bare cost of the
// record factory that each action and report calls once.
#include <benchmark/benchmark.h>

#include <any>
#include <atomic>
#include <memory>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_send_interval_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Assembly/assembly.h"

namespace {

using qvx::QVXAction;

// A database queue that only counts what it is handed.
class CountingDatabase final : public qvx::QVXDataPersistanceProtocol {
 public:
  // Answers success and keeps nothing, so callers go on as if the write had been queued.
  bool enqueueCategory(int32_t, std::any) override { return true; }
  bool enqueueInsertMeasurement(std::shared_ptr<qvx::QVXMeasurement>) override {
    // The record is not stored, so the database holds no more after a million passes than after
    // one.
    ++inserted;
    return true;
  }
  void waitUntilQueueEmpty() override {}
  // Atomic because the eight-thread benchmark runs against the one database the fixture installs.
  std::atomic<long> inserted{0};
};

// Empty hooks, so being told of an action's entry or exit adds no work to the timed loops.
class IgnoringSendInterval final : public qvx::QVXSendIntervalManager {
 public:
  void actionEntered(const std::shared_ptr<QVXAction>&) override {}
  void actionLeft(const std::shared_ptr<QVXAction>&) override {}
};

// Process-wide state shared by the benchmarks here: the constructor installs a session, the
// counting database and the empty send interval into the globals.
struct ActionFixture {
  std::shared_ptr<qvx::QVXSessionInfo> session = std::make_shared<qvx::QVXSessionInfo>();
  std::shared_ptr<CountingDatabase> db = std::make_shared<CountingDatabase>();

  ActionFixture() {
    // If the legacy logger is of another type, the cast gives null and its level stays as it was.
    if (auto logger =
            std::dynamic_pointer_cast<qvx::Logger>(qvx::Assembly::shared().getLegacyLogger())) {
      logger->setLogLevel(qvx::LogLevel::warning);
    }
    const auto globals = qvx::QVXGlobals::sharedInstance();
    session->setVisitorId(12345678901234);
    session->setSessionId(7);
    session->setSessionSequence(2);
    session->setStartedTimestamp(qvx::Assembly::shared().getTimeline()->agentTime());
    // The session goes into the cache with its ids and start time already set.
    globals->sessionCache()->setSessionInfo(session);
    globals->setDbManager(db);
    globals->setRunning(true);
    globals->setCapturingStatus(true);
    qvx::ServiceSlot<qvx::QVXSendIntervalManager>::set(std::make_shared<IgnoringSendInterval>());
  }
};

// The static is initialised once even when eight threads arrive together; it is never deleted, so
// no destructor runs at exit.
ActionFixture& fixture() {
  static ActionFixture* f = new ActionFixture;
  return *f;
}

// Baseline: the record factory alone.
void BM_IntervalRecordOnly(benchmark::State& state) {
  auto& f = fixture();
  const std::optional<std::string> name("Touch on Buy");
  for (auto _ : state) {
    // Fresh in each pass, so no earlier error carries over.
    std::optional<qvx::QVXError> error;
    auto record = qvx::QVXMeasurement::intervalEventWithSessionIdentification(
        f.session, name, platform::Date(0), 1, 0, std::nullopt, &error, 0);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_IntervalRecordOnly);

void BM_RootActionWithValue(benchmark::State& state) {
  // Called only for its effect of setting up the globals.
  fixture();
  const std::optional<std::string> name("Touch on Buy");
  const std::optional<std::string> valueName("items");
  for (auto _ : state) {
    auto action = QVXAction::enterActionWithName(name);
    action->reportValueWithName(valueName, int64_t{3});
    // Leaving is part of the timed pass, so each pass opens and closes its own action.
    benchmark::DoNotOptimize(action->leaveAction());
  }
}
BENCHMARK(BM_RootActionWithValue);

void BM_LifecycleAction(benchmark::State& state) {
  fixture();
  const std::optional<std::string> name("CheckoutViewController");
  // Made once outside the loop, so building the date is not timed.
  const auto end = platform::Date(0);
  for (auto _ : state) {
    auto action = QVXAction::enterLifecycleActionWithControllerName(name, nullptr);
    benchmark::DoNotOptimize(action->leaveLifecycleActionWithEndTime(end));
  }
}
BENCHMARK(BM_LifecycleAction);

// Errors under one shared action from 1 and 8 threads (errors take no tree budget, so the tree
// never fills).
std::shared_ptr<QVXAction>& sharedTree() {
  static auto* tree = new std::shared_ptr<QVXAction>();
  return *tree;
}

void BM_ThreadsReportIntoOneTree(benchmark::State& state) {
  fixture();
  // Only thread 0 writes the shared pointer. The library holds all threads at the start of the
  // timed loop until each has arrived, so the others must not read sharedTree() before it.
  if (state.thread_index() == 0) {
    sharedTree() = QVXAction::enterActionWithName(std::string("screen"));
  }
  const std::optional<std::string> name("decode failed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(sharedTree()->internalReportError(name, 42));
  }
}
// Wall time also counts the time threads spend waiting for one another, which CPU time would leave
// out.
BENCHMARK(BM_ThreadsReportIntoOneTree)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
