// The cross-platform C entry, called by a layer for every interface event, over fake logics (a
// generic logic that records nothing, a settle debouncer that settles at once): an event with
// 100 KB of screenshot bytes, an event without bytes (the settle path and the completion
// listener's call on the main queue), and the resolution of the existing settle debouncer that
// every event without bytes makes. Each beside a baseline in the same run (CPU time per call:
// "cpu_ns", "baseline_ns", "ratio").
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "bench/cpu_ratio.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/main_queue.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/cross_platform/cross_platform_session_replay.h"
#include "replay/QuorvaneSessionReplay/assembly/cross_platform/qvx_replay_cross_platform.h"
#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/capture/ca_layer_settle_debouncer.h"
#include "replay/QuorvaneSessionReplay/capture/generic_logic.h"

namespace {

using qvx::replay::CALayerSettleDebouncer;
using qvx::replay::GenericLogic;
using qvx::replay::ReplayError;
using qvx::replay::SettleWindow;

class NullGenericLogic final : public GenericLogic {
 public:
  NullGenericLogic() : GenericLogic(nullptr, nullptr) {}
  std::optional<ReplayError> trackEvent(const std::string& name,
                                        std::optional<std::int64_t> timestamp,
                                        std::optional<platform::Bytes> screenshot,
                                        std::function<void()> completion) override {
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(timestamp);
    benchmark::DoNotOptimize(screenshot);
    if (completion) completion();
    return std::nullopt;
  }
};

class AtOnceSettleDebouncer final : public CALayerSettleDebouncer {
 public:
  AtOnceSettleDebouncer() : CALayerSettleDebouncer() {}
  void waitForSettle(SettleWindow window, std::function<void()> completion,
                     std::function<void()> onAborted) override {
    benchmark::DoNotOptimize(window);
    (void)onAborted;
    completion();
  }
};

class NullCompletionListener final : public qvx::replay::QVXCaptureCompletionListener {
 public:
  void onCaptureCompleted(std::string_view name, std::int64_t timestamp) override {
    benchmark::DoNotOptimize(name);
    benchmark::DoNotOptimize(timestamp);
  }
};

// The agent's level OFF (a production app's default) and the fakes in place.
void useFakes() {
  qvx::Assembly::shared().getLegacyLogger()->setLogLevel(qvx::LogLevel::off);
  qvx::replay::SingletonScopeContainer::registerInstance<CALayerSettleDebouncer>(
      std::make_shared<AtOnceSettleDebouncer>());
  auto logic = std::make_shared<NullGenericLogic>();
  qvx::replay::Assembly::shared().setLogicMakersForTesting([logic] { return logic; }, nullptr);
}

void restoreMakers() {
  qvx::replay::Assembly::shared().setLogicMakersForTesting(nullptr, nullptr);
}

// 100 KB of bytes, on the main thread: the copy, a logic, the record at once. Baseline: the copy
// of the same bytes alone.
void BM_CrossPlatformEventWithBytes(benchmark::State& state) {
  useFakes();
  const std::vector<std::uint8_t> image(100 * 1024, 0x42);
  qvx::bench::runAgainstBaseline(
      state,
      [&image] {
        qvx_replay_track_cross_platform_event("drawn", image.data(),
                                              static_cast<std::int32_t>(image.size()), 1000);
      },
      [&image] {
        std::vector<std::uint8_t> copy(image.begin(), image.end());
        benchmark::DoNotOptimize(copy.data());
      });
  restoreMakers();
}
BENCHMARK(BM_CrossPlatformEventWithBytes);

// No bytes: the name's decoding, a logic, the settle table, the debouncer's resolution, the
// settled record and the listener's call through the main queue (drained every 256 events, on
// this thread, the main thread). Baseline: an empty block through the main queue, drained alike.
void BM_CrossPlatformEventWithoutBytes(benchmark::State& state) {
  useFakes();
  auto listener = std::make_shared<NullCompletionListener>();
  qvx::replay::CrossPlatformSessionReplay::registerCaptureCompletionListener(listener);
  std::size_t n = 0;
  std::size_t m = 0;
  qvx::bench::runAgainstBaseline(
      state,
      [&n] {
        qvx_replay_track_cross_platform_event("keyboardShow", nullptr, 0, 1000);
        if ((++n & 255) == 0) platform::drainMainQueue();
      },
      [&m] {
        platform::DispatchQueue::main()->async([] {});
        if ((++m & 255) == 0) platform::drainMainQueue();
      });
  platform::drainMainQueue();
  qvx::replay::CrossPlatformSessionReplay::unregisterCaptureCompletionListener(listener);
  restoreMakers();
}
BENCHMARK(BM_CrossPlatformEventWithoutBytes);

// The shared settle debouncer, existing, as each event without bytes resolves it. Baseline: the
// agent's accessor of an existing service.
void BM_CrossPlatformResolveSettleDebouncer(benchmark::State& state) {
  qvx::replay::Assembly::shared().caLayerSettleDebouncer();
  qvx::Assembly::shared().getLogger();
  qvx::bench::runAgainstBaseline(
      state,
      [] { benchmark::DoNotOptimize(qvx::replay::Assembly::shared().caLayerSettleDebouncer()); },
      [] { benchmark::DoNotOptimize(qvx::Assembly::shared().getLogger()); });
}
BENCHMARK(BM_CrossPlatformResolveSettleDebouncer);

}  // namespace
