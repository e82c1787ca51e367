// SaveEventOperation for one touch event (a new identifier each call), on a replay store that
// already holds 0 and 10,000 events of the session. Each is measured beside a baseline in the same
// run and at the same fill: the store client's save of the same touch through the event mapper,
// with no operation around it ("x_baseline", "x_baseline_cpu"). Items are events saved, so the
// items rate is events per second. The store grows by one event per iteration.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "bench/baseline_ratio.h"
#include "bench/replay_store_fixture.h"
#include "platform/foundation/system/app_sandbox.h"
#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/events_repository.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/event_mappers.h"
#include "replay/QuorvaneSessionReplay/storage/operations/event_store_operations.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"

namespace {

using qvx::replay::CoreDataClient;
using qvx::replay::Event;
using qvx::replay::TouchEvent;

// A store in a fresh sandbox over the framework's model, holding `seeded` touches of `session`.
std::shared_ptr<CoreDataClient> eventSaveSeededStore(const std::shared_ptr<qvx::replay::Session>& session,
                                            int seeded) {
  auto client = qvx::bench::freshReplayStore("EventSaveBench", "SessionReplayDB.sqlite");
  constexpr int kChunk = 1000;
  for (int done = 0; done < seeded; done += kChunk) {
    std::vector<std::shared_ptr<Event>> events;
    for (int i = done; i < seeded && i < done + kChunk; ++i) {
      auto touch = std::make_shared<TouchEvent>(0.1, i % 400, i % 800, 1000.0 + i, false);
      touch->setSession(session);
      events.push_back(std::move(touch));
    }
    (void)client->save(events, qvx::replay::EventMapper());
  }
  return client;
}

// The mappers' trace lines are not part of the cost measured.
void eventSaveQuietLogs() { qvx::Assembly::shared().getLegacyLogger()->setLogLevel(qvx::LogLevel::off); }

std::shared_ptr<qvx::replay::Session> eventSaveSession() {
  return std::make_shared<qvx::replay::Session>(qvx::replay::VisitId{"bench", 1, -1},
                                                qvx::replay::SessionState::recording, 375, 812);
}

std::shared_ptr<TouchEvent> eventSaveNewTouch(const std::shared_ptr<qvx::replay::Session>& session) {
  auto touch = std::make_shared<TouchEvent>(0.1, 10, 20, 42.5, false);
  touch->setSession(session);
  return touch;
}

void BM_SaveTouchThroughClient_Baseline(benchmark::State& state) {
  eventSaveQuietLogs();
  auto session = eventSaveSession();
  auto client = eventSaveSeededStore(session, static_cast<int>(state.range(0)));
  const qvx::replay::EventMapper mapper;
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    const std::vector<std::shared_ptr<Event>> events{eventSaveNewTouch(session)};
    benchmark::DoNotOptimize(client->save(events, mapper).isSuccess());
  }
  timer.stop();
  qvx::bench::recordBaseline("save touch/" + std::to_string(state.range(0)), timer);
  state.SetItemsProcessed(state.iterations());
}

void BM_SaveEventOperation_OneTouch(benchmark::State& state) {
  eventSaveQuietLogs();
  auto session = eventSaveSession();
  auto client = eventSaveSeededStore(session, static_cast<int>(state.range(0)));
  auto repository = std::make_shared<qvx::replay::EventsRepository>(
      client, std::make_shared<qvx::replay::CoreDataQueryFactory>());
  int failures = 0;
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    auto operation = std::make_shared<qvx::replay::SaveEventOperation>(
        repository, qvx::replay::EventList{eventSaveNewTouch(session)}, nullptr, [] {},
        [&](const qvx::replay::ReplayError&) { ++failures; });
    operation->start();
  }
  timer.stop();
  qvx::bench::reportAgainstBaseline(state, "save touch/" + std::to_string(state.range(0)), timer);
  state.SetItemsProcessed(state.iterations());
  if (failures != 0) state.SkipWithError("a save failed");
}

}  // namespace

BENCHMARK(BM_SaveTouchThroughClient_Baseline)->Arg(0)->Iterations(500)->UseRealTime();
BENCHMARK(BM_SaveEventOperation_OneTouch)->Arg(0)->Iterations(500)->UseRealTime();
BENCHMARK(BM_SaveTouchThroughClient_Baseline)->Arg(10000)->Iterations(500)->UseRealTime();
BENCHMARK(BM_SaveEventOperation_OneTouch)->Arg(10000)->Iterations(500)->UseRealTime();
