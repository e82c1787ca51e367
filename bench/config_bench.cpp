// Configuration answers and the send-interval register: one full answer read, sanitised, merged
// into the configuration in force and compared (as the communication thread does for every
// beacon answer), beside parsing the same JSON alone; and the open-action registration paid by
// every root action, beside the bare map update under a lock.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Communication/qvx_send_interval_manager_impl.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_beacon_response.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/values/json_serialization.h"

namespace {

constexpr const char* kAnswer =
    R"({"appConfig":{"capture":1,"trafficControlPercentage":100,"applicationId":"app-id",)"
    R"("gen3Enabled":0,"replayConfig":{"capture":0,"imageRetentionTimeInMinutes":1440}},)"
    R"("dynamicConfig":{"multiplicity":1,"serverId":7,"status":"OK","switchServer":false},)"
    R"("zazozaVozivConfig":{"selfmonitoring":1,"maxEventsPerSession":200,)"
    R"("maxSessionDurationMins":360,"sendIntervalSec":120,"sessionTimeoutSec":600,)"
    R"("maxBeaconSizeKb":150,"visitStoreVersion":2,"maxCachedCrashesCount":0,)"
    R"("rageTapConfig":{"tapDuration":100,"dispersionRadius":100,"timespanDifference":300,)"
    R"("minimumNumberOfTaps":3},"replayConfig":{"protocolVersion":1,"selfmonitoring":0,)"
    R"("colorMasking":true}},"timestamp":1714555000123})";

struct ConfigFixture {
  std::shared_ptr<const qvx::QVXBeaconResponse> current;
  ConfigFixture() {
    platform::AppSandbox::setUpFresh("ConfigBench");
    if (auto logger =
            std::dynamic_pointer_cast<qvx::Logger>(qvx::Assembly::shared().getLegacyLogger())) {
      logger->setLogLevel(qvx::LogLevel::warning);
    }
    current = std::make_shared<const qvx::QVXBeaconResponse>(
        qvx::QVXBeaconResponse::responseFromData(R"({"dynamicConfig":{"serverId":3}})"));
  }
};

ConfigFixture& configFixture() {
  static auto* f = new ConfigFixture;
  return *f;
}

void BM_ConfigAnswerJSONOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = platform::JSONSerialization::jsonObjectWithData(kAnswer);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ConfigAnswerJSONOnly);

void BM_ConfigAnswerReadMergeCompare(benchmark::State& state) {
  auto& f = configFixture();
  for (auto _ : state) {
    const auto answer = qvx::QVXBeaconResponse::responseFromData(kAnswer);
    const auto merged = f.current->responseByMergingResponse(answer);
    benchmark::DoNotOptimize(merged.isEqual(*f.current));
  }
}
BENCHMARK(BM_ConfigAnswerReadMergeCompare);

struct IntervalFixture {
  std::shared_ptr<qvx::QVXSendIntervalManagerImpl> manager =
      std::make_shared<qvx::QVXSendIntervalManagerImpl>();
  std::shared_ptr<qvx::QVXAction> action;
  IntervalFixture() {
    configFixture();
    const auto globals = qvx::QVXGlobals::sharedInstance();
    auto session = std::make_shared<qvx::QVXSessionInfo>();
    session->setStartedTimestamp(qvx::Assembly::shared().getTimeline()->agentTime());
    globals->sessionCache()->setSessionInfo(session);
    globals->setRunning(true);
    globals->setCapturingStatus(true);
    action = qvx::QVXAction::enterActionWithName("Touch on Buy");
    manager->start();  // the timer is armed on the main thread, which the benchmark never pumps
  }
};

IntervalFixture& intervalFixture() {
  static auto* f = new IntervalFixture;
  return *f;
}

// Baseline: the same key put into and taken out of a map under a recursive lock.
void BM_OpenActionMapOnly(benchmark::State& state) {
  std::recursive_mutex lock;
  std::map<std::string, std::shared_ptr<qvx::QVXAction>> open;
  const auto action = intervalFixture().action;
  for (auto _ : state) {
    std::lock_guard guard(lock);
    open.insert_or_assign("Touch on Buy:0", action);
    open.erase("Touch on Buy:0");
  }
}
BENCHMARK(BM_OpenActionMapOnly);

void BM_ActionEnteredLeft(benchmark::State& state) {
  auto& f = intervalFixture();
  for (auto _ : state) {
    f.manager->actionEntered(f.action);
    f.manager->actionLeft(f.action);
  }
}
BENCHMARK(BM_ActionEnteredLeft);

}  // namespace
