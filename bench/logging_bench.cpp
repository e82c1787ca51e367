// Costs of the agent's logging and configuration reads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/ios-core/PropertyManager/environment_reading.h"
#include "agent/ios-core/PropertyManager/plist_reader_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/PropertyManager/property_validator.h"
#include "platform/oslog/log_sink.h"

namespace {

constexpr const char* kFile = "/src/agent/ios-core/Bench/bench.cpp";

// Takes every line and keeps only a count, so that a long run does not grow.
class CountingSink final : public platform::LogSink {
 public:
  void write(const std::string& line) override {
    bytes_.fetch_add(line.size(), std::memory_order_relaxed);
  }

 private:
  std::atomic<size_t> bytes_{0};
};

std::shared_ptr<qvx::Logger> makeLogger(qvx::LogLevel level) {
  auto logger = std::make_shared<qvx::Logger>(
      nullptr, std::make_shared<qvx::SourceModuleLoggingProvider>(), nullptr);
  logger->setLogLevel(level);
  logger->waitUntilWritten();
  return logger;
}

void BM_LogCallBelowLevel(benchmark::State& state) {
  platform::ScopedLogSink sink(std::make_shared<CountingSink>());
  auto logger = makeLogger(qvx::LogLevel::warning);
  qvx::LoggerProtocol& log = *logger;
  for (auto _ : state) {
    log.info(qvx::LogCategory::general, kFile, __LINE__, "a line nobody reads");
  }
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
