/*
 * Gives configuration tests a view of what the agent logs and reports: the log goes to a capture
 * sink, and a recording self-monitoring manager sits in the shared globals. Tests act on the agent
 * and then ask for the count of a named report or for the matching log lines.
 */
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "platform/oslog/log_sink.h"
#include "tests/agent/classic/classic_fixture.h"
#include "tests/agent/classic/measurement_fixture.h"

namespace qvx::testing {

// The classic shared state on a fresh app, every log line captured, self-monitoring recorded.
class ConfigTest : public ClassicTest {
 protected:
  void SetUp() override {
    ClassicTest::SetUp();
    logger_ = std::dynamic_pointer_cast<Logger>(Assembly::shared().getLegacyLogger());
    logger_->setLogLevel(LogLevel::all);
    QVXGlobals::sharedInstance()->setSelfMonitoringManager(monitoring_);
  }

  std::size_t monitored(const std::string& name) {
    const auto names = monitoring_->names();
    // Exact matches only; a name that was never reported gives 0.
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
  }

  std::vector<std::string> linesWith(const std::string& text) {
    // Without this wait, a line logged just before could be missing from the sink.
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
  // Depends on captured_ and must stay declared below it.
  platform::ScopedLogSink sink_{captured_};
};

}  // namespace qvx::testing
