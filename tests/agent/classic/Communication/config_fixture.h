#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Startup/qvx_self_monitoring_protocol.h"
#include "platform/oslog/log_sink.h"
#include "tests/agent/classic/classic_fixture.h"

namespace qvx::testing {

// Keeps the self-monitoring events reported.
class RecordingSelfMonitoring final : public QVXSelfMonitoringProtocol {
 public:
  void setDbManager(std::shared_ptr<QVXDataPersistanceProtocol>) override {}
  int32_t monitoringEventWithName(const std::string& name,
                                  const std::optional<std::string>& payload) override {
    std::lock_guard lock(mutex);
    events.push_back({name, payload.value_or("")});
    return 0;
  }
  int32_t monitoringException(const platform::NSException&, const std::string&) override {
    return 0;
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [&name](const auto& e) { return e.first == name; }));
  }

  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
};

// The classic shared state on a fresh app, every log line captured, self-monitoring recorded.
class ConfigTest : public ClassicTest {
 protected:
  void SetUp() override {
    ClassicTest::SetUp();
    logger_ = std::dynamic_pointer_cast<Logger>(Assembly::shared().getLegacyLogger());
    logger_->setLogLevel(LogLevel::all);
    QVXGlobals::sharedInstance()->setSelfMonitoringManager(monitoring_);
  }

  std::vector<std::string> linesWith(const std::string& text) {
    logger_->waitUntilWritten();
    std::vector<std::string> found;
    for (const auto& line : captured_->lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  std::shared_ptr<Logger> logger_;
  std::shared_ptr<RecordingSelfMonitoring> monitoring_ = std::make_shared<RecordingSelfMonitoring>();
  std::shared_ptr<platform::CaptureLogSink> captured_ = std::make_shared<platform::CaptureLogSink>();
  platform::ScopedLogSink sink_{captured_};
};

}  // namespace qvx::testing
