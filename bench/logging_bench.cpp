// Costs of the agent's logging and configuration reads. A log call below the level stands beside
// the same call through the logger interface to a logger that does nothing (an empty virtual call,
// the least such a call costs); goal: at most 5 ns of the calling thread's CPU time.
#include <benchmark/benchmark.h>

#include <memory>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/ios-core/PropertyManager/environment_reading.h"
#include "agent/ios-core/PropertyManager/plist_reader_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/PropertyManager/property_validator.h"
#include "bench/baseline_ratio.h"
#include "bench/counting_log_sink.h"
#include "bench/silent_logger.h"
#include "platform/oslog/log_sink.h"

namespace {

constexpr const char* kFile = "/src/agent/ios-core/Bench/bench.cpp";

using CountingSink = qvx::bench::CountingLogSink;

std::shared_ptr<qvx::Logger> makeLogger(qvx::LogLevel level) {
  auto logger = std::make_shared<qvx::Logger>(
      nullptr, std::make_shared<qvx::SourceModuleLoggingProvider>(), nullptr);
  logger->setLogLevel(level);
  logger->waitUntilWritten();
  return logger;
}

// The loop of a log call at info through the interface; the compiler is kept from knowing which
// logger it calls.
qvx::bench::LoopTimer infoCalls(benchmark::State& state, qvx::LoggerProtocol* log) {
  benchmark::DoNotOptimize(log);
  qvx::bench::LoopTimer timer(state);
  for (auto _ : state) {
    log->info(qvx::LogCategory::general, kFile, __LINE__, "a line nobody reads");
  }
  timer.stop();
  return timer;
}

void BM_LogCallToEmptyLogger(benchmark::State& state) {
  qvx::bench::SilentLogger silent;
  qvx::bench::recordBaseline("below", infoCalls(state, &silent));
}
BENCHMARK(BM_LogCallToEmptyLogger);

void BM_LogCallBelowLevel(benchmark::State& state) {
  platform::ScopedLogSink sink(std::make_shared<CountingSink>());
  auto logger = makeLogger(qvx::LogLevel::warning);
  const qvx::bench::LoopTimer timer = infoCalls(state, logger.get());
  qvx::bench::reportAgainstBaseline(state, "below", timer);
  const double cpu = timer.cpuNanosPerIteration();
  qvx::bench::reportGoal(state, cpu <= 5.0, "<= 5 ns per call, calling thread's CPU time",
                         qvx::bench::figureText(cpu, "ns"));
}
BENCHMARK(BM_LogCallBelowLevel);

// The caller's cost and the log queue's write, drained every 1024 lines so that the backlog
// stays bounded: the throughput of written lines.
void BM_LogCallWrittenToSink(benchmark::State& state) {
  platform::ScopedLogSink sink(std::make_shared<CountingSink>());
  auto logger = makeLogger(qvx::LogLevel::all);
  qvx::LoggerProtocol& log = *logger;
  size_t n = 0;
  for (auto _ : state) {
    log.info(qvx::LogCategory::configuration, kFile, __LINE__, "a line that is written");
    if ((++n & 1023) == 0) logger->waitUntilWritten();
  }
  logger->waitUntilWritten();
}
BENCHMARK(BM_LogCallWrittenToSink);

class FixedPlists final : public qvx::PlistReaderProtocol {
 public:
  platform::ValueDict readInfoPlist() const override {
    return {{"QVXApplicationID", platform::Value("bench-app")},
            {"QVXBeaconURL", platform::Value("https://bench.example/mbeacon")},
            {"QVXCrashReportingEnabled", platform::Value(false)}};
  }
  platform::ValueDict readQuorvanePlists() const override { return {}; }
};

class NoEnvironment final : public qvx::EnvironmentReading {
 public:
  qvx::EnvironmentDict readProcessEnvironment() const override { return {}; }
};

void BM_TypedPropertyRead(benchmark::State& state) {
  platform::ScopedLogSink sink(std::make_shared<CountingSink>());
  auto logger = makeLogger(qvx::LogLevel::off);
  qvx::PropertyManager properties(std::make_shared<qvx::PropertyValidator>(logger),
                                  std::make_shared<FixedPlists>(),
                                  std::make_shared<NoEnvironment>(), logger);
  properties.addOverrides({{"QVXFlavor", platform::Value("flutter")}});
  for (auto _ : state) {
    // Found in Info.plist, after the environment, the overrides and the settings file.
    benchmark::DoNotOptimize(properties.isCrashReportingEnabled());
  }
}
BENCHMARK(BM_TypedPropertyRead);

void BM_TypedPropertyReadOfDefault(benchmark::State& state) {
  platform::ScopedLogSink sink(std::make_shared<CountingSink>());
  auto logger = makeLogger(qvx::LogLevel::off);
  qvx::PropertyManager properties(std::make_shared<qvx::PropertyValidator>(logger),
                                  std::make_shared<FixedPlists>(),
                                  std::make_shared<NoEnvironment>(), logger);
  for (auto _ : state) {
    benchmark::DoNotOptimize(properties.anrTimoutInterval());
  }
}
BENCHMARK(BM_TypedPropertyReadOfDefault);

}  // namespace
