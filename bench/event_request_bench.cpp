// Preparing an event request: prepareRequest of a POST carrying a 150 KiB batch of typical event
// JSON (zlib body, body and query checksums, URL), beside zlib's one-call compress2 of the same
// bytes at the level the body compression uses (the default level), in MB/s of input.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "agent/ios-core/Communication/BeaconRequest/connection_factory.h"
#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source_protocol.h"
#include "agent/ios-core/Configuration/beacon_response_v3.h"
#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Persistence/ItemStore/Common/agent_update_detector.h"
#include "agent/ios-core/PropertyManager/environment_reader.h"
#include "agent/ios-core/PropertyManager/plist_reader.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/PropertyManager/property_validator.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "bench/silent_logger.h"
#include "platform/foundation/system/app_sandbox.h"
#include "tests/agent/core/Events/fake_configuration.h"

namespace {

class UpToDate final : public qvx::AgentUpdateDetecting {
 public:
  bool needsFullConfigRequest() override { return false; }
  void markUpdateHandled() override {}
};

class Now final : public qvx::TimelineProtocol {
 public:
  // A fixed time keeps the clock from adding any variation between iterations.
  platform::Date agentTime() const override { return platform::Date(1700000000.25); }
};

class NoListener final : public qvx::TimeIntervalUpdatedListener {
 public:
  void timeIntervalUpdated(double) override {}
};

// About 150 KiB of typical event JSON.
std::string eventBatch() {
  std::string events;
  // The size is checked before each append, so the text ends with the first event that takes it to
  // 153,600 bytes or beyond, and overshoots by less than one event.
  for (int i = 0; events.size() < 150 * 1024; ++i) {
    if (i > 0) events += ",";
    // Adding 100 keeps the last part of start_time at three digits, so the value always has
    // thirteen: i = 0 gives 1700000000100, i = 899 gives 1700000000999, and i = 900 starts again
    // at 100. The changing ids, items and durations keep the events from being exact copies, which
    // would compress far better than real ones.
    events += R"({"event.kind":"RUM_EVENT","event.id":")" + std::to_string(7000000 + i) +
              R"(","start_time":1700000000)" + std::to_string(100 + i % 900) +
              R"(,"view.name":"CheckoutViewController","http.url":"https://shop.example/api/)" +
              R"(cart?item=)" + std::to_string(i) +
              R"(","characteristics.has_request":true,"duration":)" + std::to_string(i % 977) +
              R"(,"dt.rum.schema_version":"1.2","os.name":"iOS","device.model":"iPhone15,2"})";
  }
  return R"({"data":{"events":[)" + events + R"(]},"data_version":1})";
}

// Everything the factory needs is set up before the loop, so only prepareRequest and the reading
// of its result are timed. The same request is prepared in every iteration.
void BM_PrepareEventRequest150KiB(benchmark::State& state) {
  platform::AppSandbox::setUpFresh("EventRequestBench");
  auto logger = std::make_shared<qvx::bench::SilentLogger>();
  auto properties = std::make_shared<qvx::PropertyManager>(
      std::make_shared<qvx::PropertyValidator>(logger), std::make_shared<qvx::PlistReader>(logger),
      std::make_shared<qvx::EnvironmentReader>(), logger);
  platform::ValueDict overrides;
  // The address and application id set here are the same as those the request below carries.
  overrides.emplace("QVXBeaconURL", platform::Value("https://beacon.example/mbeacon"));
  overrides.emplace("QVXApplicationID", platform::Value("ea7c4b59-f27d-43eb-a3c7-86d1a4f5b1e0"));
  properties->addOverrides(overrides);
  auto configurations = std::make_shared<qvx::FakeConfiguration>();
  configurations->v3 = qvx::BeaconResponseV3::basicResponse();
  configurations->v4 = qvx::BeaconResponseV4::basicResponse();
  auto retries = std::make_shared<qvx::BeaconRetryManager>(nullptr, 2,
                                                           std::make_shared<NoListener>(), logger);
  qvx::BeaconConnectionFactory factory(properties, std::make_shared<qvx::UseBodyCompressionProvider>(),
                                       configurations, retries,
                                       std::make_shared<UpToDate>(), std::make_shared<Now>(),
                                       "8.349.1.1003", logger);
  const std::string batch = eventBatch();
  qvx::BeaconRequest request{qvx::HTTPMethod::POST, platform::Bytes(batch.begin(), batch.end()),
                             qvx::DispatchType::normal, "https://beacon.example/mbeacon",
                             "ea7c4b59-f27d-43eb-a3c7-86d1a4f5b1e0"};
  std::size_t compressed = 0;
  for (auto _ : state) {
    auto prepared = factory.prepareRequest(request);
    // Keeps the body size of the last iteration for the "body_bytes" counter. The body is read
    // without a check, so this relies on the prepared request having one.
    compressed = prepared.request->httpBody()->size();
    benchmark::DoNotOptimize(prepared);
  }
  // Counts the bytes before compression. The baseline does the same, which makes the two MB/s
  // figures directly comparable, while "body_bytes" shows how far each one shrank the input.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.size()));
  state.counters["input_bytes"] = static_cast<double>(batch.size());
  state.counters["body_bytes"] = static_cast<double>(compressed);
}
BENCHMARK(BM_PrepareEventRequest150KiB);

// Compresses the same text that the request benchmark sends, since eventBatch gives an identical
// result on every call. The difference in time is what preparing the request adds around the
// compression.
void BM_EventBatchCompress2Baseline150KiB(benchmark::State& state) {
  const std::string batch = eventBatch();
  // compressBound gives the largest size the output can reach for this input, so one buffer
  // allocated before the loop is enough for every call.
  platform::Bytes out(compressBound(static_cast<uLong>(batch.size())));
  uLongf length = 0;
  for (auto _ : state) {
    // compress2 reads the buffer's capacity from length and then overwrites it with the compressed
    // size. Without this reset, the next call would be told that the buffer is only as large as
    // the previous result.
    length = static_cast<uLongf>(out.size());
    compress2(out.data(), &length, reinterpret_cast<const Bytef*>(batch.data()),
              static_cast<uLong>(batch.size()), Z_DEFAULT_COMPRESSION);
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.size()));
  state.counters["body_bytes"] = static_cast<double>(length);
}
BENCHMARK(BM_EventBatchCompress2Baseline150KiB);

}  // namespace
