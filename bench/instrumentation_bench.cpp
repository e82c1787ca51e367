// The classic instrumentation's per-action and per-request paths: a push and removal on the
// thread's action stack, the enclosing-tag query with three actions open (1 and 8 threads), the
// lifecycle sequence counter on 8 threads, and a request's tag lookup in the open automatic
// action; each beside the bare operation it wraps (a locked map update, an atomic add).
#include <benchmark/benchmark.h>

#include <any>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_send_interval_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "bench/classic_agent_fixture.h"
#include "platform/kernel/thread_id.h"

namespace {

using qvx::QVXAction;

void setUp() {
  qvx::bench::setUpRunningClassicAgent();
}

QVXAction::Ptr openAction() {
  return QVXAction::enterActionWithName(std::string("Bench"));
}

void BM_ThreadStackPushAndRemove(benchmark::State& state) {
  setUp();
  auto action = openAction();
  const auto thread = qvx::QVXThreadInfo::getThreadId();
  qvx::QVXThreadInfo::removeAction(action, thread);
  for (auto _ : state) {
    qvx::QVXThreadInfo::addAction(action);
    qvx::QVXThreadInfo::removeAction(action, thread);
  }
}
BENCHMARK(BM_ThreadStackPushAndRemove);

// Baseline: the same map update under a lock, without the thread id.
void BM_LockedMapPushAndRemoveOnly(benchmark::State& state) {
  std::mutex lock;
  std::unordered_map<int32_t, std::vector<std::shared_ptr<int>>> map;
  auto item = std::make_shared<int>(1);
  for (auto _ : state) {
    {
      std::lock_guard guard(lock);
      map[7].push_back(item);
    }
    std::lock_guard guard(lock);
    auto found = map.find(7);
    std::erase(found->second, item);
    if (found->second.empty()) map.erase(found);
  }
}
BENCHMARK(BM_LockedMapPushAndRemoveOnly);

void BM_CurrentTagIdThreeOpen(benchmark::State& state) {
  setUp();
  std::vector<QVXAction::Ptr> open;
  open.push_back(QVXAction::enterLifecycleActionWithControllerName(std::string("Screen"), nullptr));
  open.push_back(openAction());
  open.push_back(QVXAction::enterActionWithName(std::string("Child"), open.back()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(qvx::QVXThreadInfo::getCurrentTagIdIncludingLifecycle(true));
  }
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    qvx::QVXThreadInfo::removeAction(*it, (*it)->threadId());
    qvx::QVXThreadInfo::removeLifecycleAction(*it, (*it)->threadId());
  }
}
BENCHMARK(BM_CurrentTagIdThreeOpen)->Threads(1)->Threads(8);

void BM_NextLifecycleSequenceNumber(benchmark::State& state) {
  setUp();
  for (auto _ : state) benchmark::DoNotOptimize(qvx::QVXSequenceNextLifecycleSequenceNumber());
}
BENCHMARK(BM_NextLifecycleSequenceNumber)->Threads(8);

// Baseline: the atomic add alone (the tag counter, which logs nothing).
void BM_NextTagOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qvx::QVXSequenceNextTag());
}
BENCHMARK(BM_NextTagOnly)->Threads(8);

void BM_TagIdForRequestInOpenAutoAction(benchmark::State& state) {
  setUp();
  using Manager = qvx::QVXInternalActionManager;
  uint32_t request = 0;
  for (auto _ : state) {
    // A fresh action every 100 requests keeps its tree below the limit.
    if (request % 100 == 0) {
      state.PauseTiming();
      Manager::createNewAutoUserActionWithName(std::string("Tap"), false, true);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(Manager::getInternalActionTagIdForRequestId(++request));
  }
}
BENCHMARK(BM_TagIdForRequestInOpenAutoAction);

}  // namespace
