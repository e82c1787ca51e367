// User actions, logging off. Attribution: the user-action enricher plus the error summary per
// event (a plain event while an action is active; a request matched to a retired action) beside
// one sync onto an idle serial queue, alone and while another thread delivers a tap each
// millisecond. Decision: the controller's delay() of a qualifying tap, with the configuration
// manager holding a cached version 4 document, beside a tap that does not qualify.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/Dispatching/core_timer.h"
#include "agent/ios-core/Events/hybrid_event.h"
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/UserActions/user_action_controller.h"
#include "agent/ios-core/UserActions/user_action_enricher.h"
#include "agent/ios-core/UserSessions/user_session_managing.h"
#include "bench/silent_logger.h"
#include "platform/foundation/system/app_sandbox.h"

namespace {

using platform::Value;
using platform::ValueDict;

// Hands out the same config object on each call and no restored one, so reading the session costs
// the gate no storage access.
class ActiveSession final : public qvx::SessionConfigStoreProtocol {
 public:
  void read() override {}
  void persist() override {}
  void randomizeIds() override {}
  std::shared_ptr<qvx::SessionConfigProtocol> getSessionConfig() override { return config; }
  std::shared_ptr<qvx::SessionConfigProtocol> getRestoredSessionConfig() override {
    return nullptr;
  }
  void setShouldRandomizeIds(std::function<bool()>) override {}
  std::shared_ptr<qvx::SessionConfig> config =
      std::make_shared<qvx::SessionConfig>(1, 0, 0, true, true, 0, 0, nullptr, nullptr);
};

// Turns gen3 on and leaves the other switches off.
class PipelineOn final : public qvx::Gen3ConfigProvider {
 public:
  bool gen3Enabled() const override { return true; }
  bool rum3gIDsEnabled() const override { return false; }
  bool isTouchUserInteractionEnabled() const override { return false; }
  bool isRotationUserInteractionEnabled() const override { return false; }
  bool isGestureUserInteractionEnabled() const override { return false; }
};

// Reports the performance level while still allowing user actions and event reporting, so privacy
// does not stop the actions the fixture makes.
class Performance final : public qvx::DataPrivacyManagerInternalProtocol {
 public:
  qvx::DataCollectionLevel dataCollectionLevel() override {
    return qvx::DataCollectionLevel::performance;
  }
  bool shouldAllowViewContextTracking() override { return true; }
  bool shouldEnrichGeolocation() override { return false; }
  bool shouldAllowUserActions() override { return true; }
  bool shouldAllowEventsReporting() override { return true; }
  bool isCrashReportingOptedIn() override { return false; }
};

// Reports no user session and ignores session-defining events, which keeps session handling out of
// the measured times.
class NoSessions final : public qvx::UserSessionManaging {
 public:
  std::optional<qvx::UserSession> sessionForReporting() override { return std::nullopt; }
  void startInitialSession() override {}
  void handleSessionDefiningEvent(std::int64_t) override {}
  void endSessionExplicitly() override {}
};

// Discards what the controller releases, so finished actions do not pile up in the sink during
// long runs.
class Drop final : public qvx::ReleasedEventSink {
 public:
  void takeReleasedEvent(std::shared_ptr<qvx::BeaconEventBuildable>) override {}
};

// A controller over the registry's configuration manager, which holds a cached version 4
// document; one action retired over [1000, 1000000] and one manual action active.
struct Fixture {
  // The members are already built when this body runs: the sandbox is set up after the assembly is
  // constructed, but before its configuration manager is requested here.
  Fixture() {
    platform::AppSandbox::setUpFresh("UserActionBench");
    auto logger = std::make_shared<qvx::bench::SilentLogger>();
    auto config = assembly.getConfigManager();
    qvx::BeaconResponseV4 document;
    document.appConfig = qvx::AppConfigV4::defaultConfig();
    // The document is processed before the gate and the controller are built and before the first
    // action is made, so none of them starts from an empty configuration.
    config->process(document);
    qvx::UserActionGate gate(config, std::make_shared<PipelineOn>(),
                             std::make_shared<ActiveSession>(), assembly.getPropertyManager(),
                             std::make_shared<Performance>(), logger);
    auto timers = qvx::UserActionTimer::make(qvx::CoreTimer::make(), qvx::CoreTimer::make(),
                                             qvx::CoreTimer::make());
    controller = std::make_shared<qvx::UserActionController>(
        config, logger, qvx::UIACacheManager(logger), timers, assembly.getTimeline(),
        qvx::Dispatching::serial(qvx::UserActionController::kQueueLabel),
        qvx::UserActionRegistry(logger), std::move(gate), std::make_shared<NoSessions>());
    // The controller takes the timers in its constructor, so the link back can be made only once
    // both exist.
    timers->setDelegate(controller);
    controller->setReleasedEventSink(drop);
    // One second after 1970 is 1000 in milliseconds, the lower end of the retired action's range.
    controller->createManualUserAction("Retired", false,
                                       platform::Date::withTimeIntervalSince1970(1));
    // The order matters: the request must start while "Retired" is the current action, and
    // creating "Active" afterwards is what moves "Retired" out of that place.
    controller->didTrigger(qvx::SignificantEvent::webRequestStarted);  // held by a request
    controller->createManualUserAction("Active", false, platform::Date::now());
    enricher = std::make_shared<qvx::UserActionEnricher>(controller);
  }
  qvx::Assembly assembly;
  std::shared_ptr<Drop> drop = std::make_shared<Drop>();
  std::shared_ptr<qvx::UserActionController> controller;
  std::shared_ptr<qvx::UserActionEnricher> enricher;
};

// Built on first use and never destroyed, so no controller or timer is torn down at process exit.
// Callers fetch it before their timed loop, which keeps the set-up out of the results. The
// benchmarks share this one controller, so state left by one is seen by the next.
Fixture& fixture() {
  static auto* made = new Fixture;
  return *made;
}

// Delivers a non-qualifying tap each millisecond while it lives.
class TapsEachMillisecond {
 public:
  TapsEachMillisecond()
      : thread_([this] {
          // One event object is reused for every tap, so the thread's work is the delay() call and
          // not the building of events.
          auto tap = std::make_shared<qvx::HybridEvent>(
              ValueDict{{"characteristics.has_user_interaction", Value(true)}});
          while (!stop_.load()) {
            // attribute() has already called fixture() before it starts this thread, so the set-up
            // does not run here.
            fixture().controller->delay(tap);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  // The flag must be set before the join, or the loop would not end. The join can take about one
  // sleep plus one delay() call.
  ~TapsEachMillisecond() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before thread_, since members are initialised in declaration order and the thread
  // reads this flag as soon as it starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Times enrich() followed by includeEvent() on the same dictionary, so the controller receives the
// event with whatever the enricher added. The tapping thread starts before the loop and is joined
// when taps goes out of scope after it, so neither step is timed.
void attribute(benchmark::State& state, const ValueDict& event, bool withTaps) {
  auto& f = fixture();
  std::unique_ptr<TapsEachMillisecond> taps;
  if (withTaps) taps = std::make_unique<TapsEachMillisecond>();
  for (auto _ : state) {
    // A fresh copy each time, because enrich() takes the dictionary to modify it and a reused one
    // would arrive already enriched. The copy is part of the measured time.
    ValueDict attributes = event;
    f.enricher->enrich(attributes);
    f.controller->includeEvent(attributes);
    benchmark::DoNotOptimize(attributes);
  }
}

const ValueDict kPlain{{"characteristics.has_error", Value(true)}};
// The request covers 500000 to 500010, inside the retired range of 1000 to 1000000 and long before
// the active action, which starts at the current time.
const ValueDict kRetiredRequest{{"characteristics.has_request", Value(true)},
                                {"start_time", Value(std::int64_t{500000})},
                                {"duration", Value(std::int64_t{10})}};

// The empty block leaves just the cost of entering and leaving the queue, a yardstick for the
// attribution times below.
void BM_SyncOntoIdleSerialQueue(benchmark::State& state) {
  auto queue = qvx::Dispatching::serial("bench.idle");
  for (auto _ : state) queue.sync([] {});
}
BENCHMARK(BM_SyncOntoIdleSerialQueue);

void BM_AttributePlainEventToActiveAction(benchmark::State& state) {
  attribute(state, kPlain, false);
}
BENCHMARK(BM_AttributePlainEventToActiveAction);

void BM_AttributeRequestToRetiredAction(benchmark::State& state) {
  attribute(state, kRetiredRequest, false);
}
BENCHMARK(BM_AttributeRequestToRetiredAction);

void BM_AttributePlainEventWhileTapping(benchmark::State& state) {
  attribute(state, kPlain, true);
}
BENCHMARK(BM_AttributePlainEventWhileTapping);

// Read this against the same request without taps: the event and the calls are identical, so the
// difference is the effect of the second thread using the controller.
void BM_AttributeRequestToRetiredActionWhileTapping(benchmark::State& state) {
  attribute(state, kRetiredRequest, true);
}
BENCHMARK(BM_AttributeRequestToRetiredActionWhileTapping);

// A new event is built from the dictionary in each iteration, so both decision benchmarks include
// that construction. The qualifying tap has five entries and the other two, so a small part of
// their difference comes from copying.
void decide(benchmark::State& state, const ValueDict& tap) {
  auto& f = fixture();
  for (auto _ : state) f.controller->delay(std::make_shared<qvx::HybridEvent>(tap));
}

void BM_DelayQualifyingTap(benchmark::State& state) {
  // Beyond the two entries it shares with the tap below, this one has a detected name, a start and
  // a duration; it covers 1000 to 1040.
  decide(state, {{"characteristics.has_user_interaction", Value(true)},
                 {"ui_element.responder.detected_name", Value("Pay")},
                 {"interaction.type", Value("touch")},
                 {"start_time", Value(std::int64_t{1000})},
                 {"duration", Value(std::int64_t{40})}});
}
BENCHMARK(BM_DelayQualifyingTap);

void BM_DelayTapThatDoesNotQualify(benchmark::State& state) {
  decide(state, {{"characteristics.has_user_interaction", Value(true)},
                 {"interaction.type", Value("touch")}});
}
BENCHMARK(BM_DelayTapThatDoesNotQualify);

}  // namespace
