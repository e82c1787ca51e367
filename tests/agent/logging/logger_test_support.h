/*
 * Gives logger tests a Logger whose output they can read back. CapturedLogger installs a capture
 * sink, builds the logger with a recorder for self-monitoring events, and returns the written
 * lines, whole or cut to the message. Both readers wait for the logger's queue first, so what was
 * logged before the call is seen.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/self_monitoring_logging.h"
#include "platform/oslog/log_sink.h"

namespace qvx {

class RecordingSelfMonitoring final : public SelfMonitoringLogging {
 public:
  void logSelfMonitoringEvent(std::string_view reportingName, std::string_view message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.emplace_back(std::string(reportingName), std::string(message));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returned as a copy, so the caller reads it without the lock.
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// A logger writing into a capture sink.
class CapturedLogger {
 public:
  explicit CapturedLogger(std::shared_ptr<FileLoggerProtocol> fileLogger = nullptr)
      : logger(std::move(fileLogger), std::make_shared<SourceModuleLoggingProvider>(), events) {}

  // Every system-log line written so far.
  std::vector<std::string> lines() {
    logger.waitUntilWritten();
    return sink->lines();
  }
  // The message part of each line.
  std::vector<std::string> messages() {
    std::vector<std::string> result;
    for (const std::string& line : lines()) {
      // The first bracket followed by a space ends the prefix; a later one belongs to the message.
      size_t end = line.find("] ");
      result.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return result;
  }

  // Order matters: the sink is in place before the logger is built, and as members die in reverse
  // order the logger goes first, while sink and events still exist.
  std::shared_ptr<platform::CaptureLogSink> sink = std::make_shared<platform::CaptureLogSink>();
  platform::ScopedLogSink scopedSink{sink};
  std::shared_ptr<RecordingSelfMonitoring> events = std::make_shared<RecordingSelfMonitoring>();
  Logger logger;
};

}  // namespace qvx
