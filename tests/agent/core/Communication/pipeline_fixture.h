#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source_protocol.h"
#include "agent/ios-core/Communication/ErrorManager/retry_manager.h"
#include "agent/ios-core/Communication/Scheduler/scheduler.h"
#include "agent/ios-core/Communication/Scheduler/synchronizer.h"
#include "agent/ios-core/Communication/reachability_monitor.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Enrichment/event_builder.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/network/network_reachability.h"
#include "platform/time/manual_clock.h"
#include "tests/agent/core/Communication/communication_fakes.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"
#include "tests/support/test_peer.h"

namespace qvx {

// The agent time of the pipeline tests, in whole seconds.
inline constexpr double kPipelineNow = 1700000000;

// A configuration answer that switches the event pipeline on with a body limit.
inline std::string pipelineConfig(int maxBeaconSizeKib = 1024) {
  return R"({"appConfig":{"applicationId":"A","capture":true,"maxBeaconSizeKib":)" +
         std::to_string(maxBeaconSizeKib) + R"(},"dynamicConfig":{"state":"enabled"},"revision":1})";
}

// The real send path of the registry (store, send-beacon manager, retry manager, configuration)
// against a loopback peer; the synchronizer and the scheduler are made by the test with a
// recording logger, the builder a test may replace, and a fixed agent time.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::AppSandbox::setUpFresh("PipelineApp");
    platform::SimulatedNetwork::reset();
    peer_ = testing::TestPeer::http();
    assembly_.getPropertyManager()->addOverrides(
        {{"QVXBeaconURL", platform::Value(beaconUrl())},
         {"QVXApplicationID", platform::Value("A")}});
    store_ = assembly_.getEventsDataSource();
    store_->start();
  }
  void TearDown() override { store_->stop(); }

  std::string beaconUrl() const { return peer_->baseURL() + "/mbeacon"; }
  // Every request from now on fails at the transport.
  void sendToARefusingPort() {
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(testing::refusedLoopbackPort()) + "/mbeacon";
    assembly_.getPropertyManager()->addOverrides({{"QVXBeaconURL", platform::Value(refused)}});
  }

  void makeSynchronizer(std::shared_ptr<EventBuilderProtocol> builder = nullptr,
                        std::shared_ptr<EventsDataSourceProtocol> store = nullptr) {
    auto config = assembly_.getConfigManager();
    synchronizer_ = std::make_shared<Synchronizer>(
        store ? store : store_, assembly_.getSendBeaconManager(),
        assembly_.getReachabilityMonitor(), assembly_.getBeaconRetryManager(), config, config,
        assembly_.getPropertyManager(), builder ? builder : assembly_.getEventBuilder(),
        std::make_shared<FixedTimeline>(kPipelineNow), logger_);
    scheduler_ = std::make_shared<Scheduler>(synchronizer_, 120, logger_);
    assembly_.getProxyTimeIntervalUpdated()->addListener(scheduler_);
  }

  // Fetches the peer's configuration, as the manager's start does.
  void configure(int maxBeaconSizeKib = 1024) {
    testing::ScriptedAnswer answer;
    answer.body = pipelineConfig(maxBeaconSizeKib);
    answer.contentType = "application/json";
    peer_->setDefaultAnswer(answer);
    bool done = false;
    synchronizer_->sendGetRequest([&](CommunicationState, std::optional<CommunicationError>) {
      done = true;
    });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return done; }, 10));
    ASSERT_TRUE(assembly_.getConfigManager()->captureOn());
  }

  // An enriched event for the peer, `age` seconds before the agent time, with a sequence number.
  BeaconEvent event(int sequence, double ageMilliseconds = 0, std::size_t padding = 0) const {
    platform::ValueDict attributes;
    attributes.emplace("qv.rum.schema_version", platform::Value("1.0"));
    attributes.emplace("event.kind", platform::Value("RUM_EVENT"));
    attributes.emplace("start_time",
                       platform::Value(static_cast<std::int64_t>(kPipelineNow * 1000 - ageMilliseconds)));
    attributes.emplace("seq", platform::Value(static_cast<std::int64_t>(sequence)));
    if (padding > 0) attributes.emplace("pad", platform::Value(std::string(padding, 'x')));
    return BeaconEvent(std::nullopt, std::nullopt, beaconUrl(), "A", DispatchType::normal,
                       std::move(attributes));
  }
  void storeEvents(int count, std::size_t padding = 0) {
    for (int i = 0; i < count; ++i) {
      BeaconEvent stored = event(i, 0, padding);
      store_->add(stored);
    }
  }

  // Runs the synchronizer queue and the main run loop until the pass has ended.
  bool waitIdle(double seconds = 10) {
    return platform::RunLoop::main().runUntil(
        [&] {
          synchronizer_->queue().sync([] {});
          return synchronizer_->communicationState() != CommunicationState::inProgress;
        },
        seconds);
  }
  // The event requests of a method the peer received.
  std::vector<testing::RecordedRequest> received(const std::string& method) const {
    std::vector<testing::RecordedRequest> result;
    for (const auto& request : peer_->requests()) {
      if (request.method == method && request.isEventRequest) result.push_back(request);
    }
    return result;
  }

  Assembly assembly_;
  std::unique_ptr<testing::TestPeer> peer_;
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<EventsDataSourceProtocol> store_;
  std::shared_ptr<Synchronizer> synchronizer_;
  std::shared_ptr<Scheduler> scheduler_;
};

}  // namespace qvx
