// The count of references to screenshot files (ImageIdOperationsType.getAll), which every purge of
// the screenshot folder pays: a store of 10,000 touch events (2,500 distinct screenshots) and 1,000
// screenshot jobs. Per call, in CPU time of the calling thread ("cpu_ns"), beside a baseline in
// the same run ("baseline_ns", "ratio"): the same two reads of every row through the same store
// client, where the mapper takes the screenshot identifier alone instead of building whole events
// and jobs, counted into the same kind of dictionary. Items: rows read per call.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/cpu_ratio.h"
#include "bench/replay_store_fixture.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/core_data_query_factory.h"
#include "replay/QuorvaneSessionReplay/storage/event_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/events_repository.h"
#include "replay/QuorvaneSessionReplay/storage/image_id_operations_factory.h"
#include "replay/QuorvaneSessionReplay/storage/mapping/screenshot_job_mapper.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_job_operation_factory.h"
#include "replay/QuorvaneSessionReplay/storage/screenshot_jobs_repository.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"

namespace qvx::replay::image_ids_bench {

constexpr int kImageIdEvents = 10000;
constexpr int kImageIdJobs = 1000;
constexpr int kDistinctScreenshots = 2500;

// A row's screenshot identifier, and nothing else.
struct ScreenshotIdOnly {
  std::optional<std::string> screenshotId;
};
template <class Row>
struct ScreenshotIdOnlyMapper {
  using Model = ScreenshotIdOnly;
  using Entity = Row;
  using Context = platform::NSManagedObjectContext;
  std::shared_ptr<Row> toEntity(const ScreenshotIdOnly&, Context&) const { return nullptr; }
  std::shared_ptr<ScreenshotIdOnly> toModel(const Row& row) const {
    return std::make_shared<ScreenshotIdOnly>(ScreenshotIdOnly{row.screenshotId()});
  }
};

// The store, filled once for the process.
struct ImageIdStore {
  std::shared_ptr<CoreDataClient> client;
  std::shared_ptr<ImageIdOperationsFactory> factory;

  ImageIdStore() {
    client = qvx::bench::freshReplayStore("ImageIdsBench", "image-ids.sqlite");
    auto queries = std::make_shared<CoreDataQueryFactory>();
    auto session =
        std::make_shared<Session>(VisitId{"v", 1, -1}, SessionState::recording, 375, 812);
    std::vector<std::shared_ptr<Event>> events;
    for (int i = 0; i < kImageIdEvents; ++i) {
      auto touch = std::make_shared<TouchEvent>(0.1, i, i, 100.0 + i, false);
      UIEventMetadata metadata;
      metadata.screenshotId = "shot-" + std::to_string(i % kDistinctScreenshots);
      metadata.screenshotSize = 60.0;
      touch->setUIMetadata(metadata);
      session->addEvent(touch);
      events.push_back(touch);
    }
    auto eventsRepository = std::make_shared<EventsRepository>(client, queries);
    eventsRepository->save(events, nullptr, nullptr);
    std::vector<std::shared_ptr<ScreenshotJob>> jobs;
    for (int i = 0; i < kImageIdJobs; ++i) {
      auto job = std::make_shared<ScreenshotJob>("shot-" + std::to_string(i), "v_1", "v",
                                                 platform::Date(100.0 + i));
      job->setSession(session);
      jobs.push_back(job);
    }
    (void)client->save(jobs, ScreenshotJobMapper());
    factory = std::make_shared<ImageIdOperationsFactory>(
        std::make_shared<ScreenshotJobOperationFactory>(
            std::make_shared<ScreenshotJobsRepository>(client, "DBScreenshotJob", queries), nullptr),
        std::make_shared<EventOperationFactory>(eventsRepository, nullptr, nullptr), queries);
  }
};

ImageIdStore& imageIdStore() {
  static ImageIdStore store;
  return store;
}

void BM_ReplayImageIdCounts(benchmark::State& state) {
  auto& store = imageIdStore();
  std::size_t keys = 0;
  qvx::bench::runAgainstBaseline(
      state,
      [&] {
        store.factory
            ->makeOperation(ImageIdOperationsType::getAll(
                [&](const ImageIdCounts& counts) { keys = counts.size(); },
                [](const std::vector<ReplayError>&) {}))
            ->start();
      },
      [&] {
        GetAllStoredImagesIdsOperation::CountableDictionary counts;
        std::vector<std::string> ids;
        auto events = store.client->fetch("DBEvent", nullptr, ScreenshotIdOnlyMapper<DBEvent>());
        for (const auto& row : events.value()) {
          if (row->screenshotId) ids.push_back(*row->screenshotId);
        }
        auto jobs =
            store.client->fetch("DBScreenshotJob", nullptr, ScreenshotIdOnlyMapper<DBScreenshotJob>());
        for (const auto& row : jobs.value()) ids.push_back(row->screenshotId.value_or(""));
        counts.add(ids);
        benchmark::DoNotOptimize(counts.dictionary().size());
      });
  if (keys != static_cast<std::size_t>(kDistinctScreenshots)) state.SkipWithError("wrong count");
  state.SetItemsProcessed(state.iterations() * (kImageIdEvents + kImageIdJobs));
}
BENCHMARK(BM_ReplayImageIdCounts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace qvx::replay::image_ids_bench
