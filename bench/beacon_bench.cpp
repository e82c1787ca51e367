// The classic text beacon: one beacon built from the 1,000 stored measurements of a session, beside
// the bare cost of joining the same event sections that were built beforehand.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Actions/qvx_message_builder.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/ios-core/Assembly/assembly.h"

namespace {

using qvx::QVXMeasurement;

// Input shared by both benchmarks here, so the joined sections come from the same session and
// measurements as the full build.
struct BeaconFixture {
  std::shared_ptr<qvx::QVXSessionInfo> session = std::make_shared<qvx::QVXSessionInfo>();
  std::vector<std::shared_ptr<QVXMeasurement>> measurements;

  BeaconFixture() {
    // All times derive from this one clock reading. The session starts 520 s before it and the
    // first measurement 500 s before it; the last (i = 999) starts at -0.5 s and stops at -0.15 s,
    // so none lies in the future.
    const platform::Date now = qvx::Assembly::shared().getTimeline()->agentTime();
    session->setVisitorId(12345678901234);
    session->setSessionId(7);
    session->setSessionSequence(2);
    session->setStartedTimestamp(now.addingTimeInterval(-520));
    session->setAgentApiVersion("8.349.1.1007");
    session->setApplId("app-id");
    session->setApplName("Demo App");
    session->setBundleIdentifier("com.example.demo");
    session->setOs("tvOS 17.2");
    session->setScreenWidth(1920);
    session->setScreenHeight(1080);
    // A mix of actions, named events, values, web requests and errors, in start-time order.
    const int64_t types[] = {1, 10, 12, 30, 6, 11, 21, 40};
    // The eight types repeat in turn, giving 125 measurements of each.
    for (int i = 0; i < 1000; ++i) {
      auto m = std::make_shared<QVXMeasurement>();
      m->setSessionIdent(session);
      m->setEventType(types[i % 8]);
      m->setName("Touch on Button " + std::to_string(i % 37));
      m->setDomainName("https://api.example.com/v1/items");
      m->setThreadId(259);
      m->setCurrentTag(i + 1);
      // Tags run from 1, so the value i is the tag of the measurement just before. This makes
      // chains of three: i = 3 has tag 4 and no parent (0), i = 4 has parent 4, i = 5 has parent
      // 5, and i = 6 starts again at 0.
      m->setEnclosingTag(i % 3 == 0 ? 0 : i);
      const platform::Date start = now.addingTimeInterval(-500 + i * 0.5);
      m->setStartTimestamp(start);
      m->setStopTimestamp(start.addingTimeInterval(0.35));
      // Two numbers per measurement, with no gap or repeat: 2 and 3 for i = 0, 4 and 5 for i = 1,
      // up to 2001.
      m->setLifecycleSequence0(static_cast<uint32_t>(2 * i + 2));
      m->setLifecycleSequence1(static_cast<uint32_t>(2 * i + 3));
      m->setLifecycleTime0(start);
      m->setLifecycleTime1(start.addingTimeInterval(0.2));
      m->setCustomValue(i);
      m->setCustomValueString("200");
      m->setErrorValue("-1001");
      m->setBytesSent(1200);
      m->setBytesReceived(48000);
      m->setConnectionType("wifi");
      m->setNetworkProtocol("802.11");
      measurements.push_back(std::move(m));
    }
  }
};

// Built on the first call, which both benchmarks make ahead of their timed loop. The object is
// never deleted, so no destructor of it runs at process exit.
BeaconFixture& fixture() {
  static BeaconFixture* f = new BeaconFixture;
  return *f;
}

void BM_BeaconFrom1000Measurements(benchmark::State& state) {
  auto& f = fixture();
  // Declared outside the loop so that the counters below can read the last result.
  qvx::QVXMessageBuilderResult result;
  for (auto _ : state) {
    result =
        qvx::QVXMessageBuilder::constructDataMessageForSession(*f.session, f.measurements, false);
    benchmark::DoNotOptimize(result.resultMessage);
  }
  // A null message is reported as 0 bytes.
  state.counters["beacon_bytes"] =
      static_cast<double>(result.resultMessage ? result.resultMessage->size() : 0);
  state.counters["placed"] = result.numSent;
  state.counters["max_bytes"] =
      static_cast<double>(qvx::QVXGlobals::sharedInstance()->maxBeaconSizeBytes());
}
BENCHMARK(BM_BeaconFrom1000Measurements)->Unit(benchmark::kMicrosecond);

// Baseline: the same sections, built once, copied behind the common section into a buffer of
// the beacon size (the copying that any builder of this text must do).
void BM_BeaconBaselineJoinPrebuiltSections(benchmark::State& state) {
  auto& f = fixture();
  const auto built =
      qvx::QVXMessageBuilder::constructDataMessageForSession(*f.session, f.measurements, false);
  const std::string common = qvx::createMessage(*f.session, f.measurements, false);
  std::vector<std::string> sections;
  // Treats the first numSent measurements as the ones placed in the beacon.
  for (int i = 0; i < built.numSent; ++i) {
    sections.push_back(
        qvx::createEventMessage(*f.measurements[static_cast<std::size_t>(i)], *f.session));
  }
  for (auto _ : state) {
    std::string text;
    // Reserves 163,840 bytes in each iteration, so the appends need no regrowth while the text
    // stays within that size.
    text.reserve(160 * 1024);
    text = common;
    for (const auto& section : sections) {
      text += '&';
      text += section;
    }
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_BeaconBaselineJoinPrebuiltSections)->Unit(benchmark::kMicrosecond);

}  // namespace
