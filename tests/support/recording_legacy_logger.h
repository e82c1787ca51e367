#pragma once

// A legacy logger that keeps every record it is handed, for tests that check log lines. Install
// it in the agent's registry before the code under test first asks for the logger:
//   auto logger = std::make_shared<qvx::testing::RecordingLegacyLogger>();
//   qvx::SingletonScopeContainer::registerInstance<qvx::LegacyLoggerProtocol>(logger);
// Header only: it needs nothing but the logging package's types.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"

namespace qvx::testing {

class RecordingLegacyLogger : public LegacyLoggerProtocol {
 public:
  struct Record {
    bool force = false;
    std::int64_t level = 0;     // the level's ordinal
    std::int64_t category = 0;  // the category's code
    std::string file;
    std::int64_t line = 0;
    std::string message;
  };
  // A record's category, level and message: what tests compare whole lists of lines by.
  struct Line {
    std::int64_t category = 0;
    std::int64_t level = 0;
    std::string message;
    bool operator==(const Line&) const = default;
  };

  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    std::vector<Line> out;
    out.reserve(records_.size());
    for (const Record& record : records_) {
      out.push_back({record.category, record.level, record.message});
    }
    return out;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(records_.size());
    for (const Record& record : records_) out.push_back(record.message);
    return out;
  }
  // How many records contain `text`.
  std::size_t count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Record& record : records_) {
      if (record.message.find(text) != std::string::npos) ++n;
    }
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }
  // The level names handed to setLogLevelFromName / setLogLevelObjc, in order.
  std::vector<std::string> levelNames() const {
    std::lock_guard lock(mutex_);
    return levelNames_;
  }

  LogLevel logLevel() const override {
    std::lock_guard lock(mutex_);
    return level_;
  }
  void setLogLevel(LogLevel level) override {
    std::lock_guard lock(mutex_);
    level_ = level;
  }
  std::optional<std::string> debugDumpLogPath() const override { return std::nullopt; }
  void setDebugDumpLogPath(std::optional<std::string>) override {}
  void add(std::shared_ptr<TimingInfo>) override {}
  void addObjc(std::shared_ptr<TimingInfo>) override {}
  std::vector<std::shared_ptr<TimingInfo>> getTimingInfos() const override { return {}; }
  void setLogLevelFromName(std::string_view name) override {
    std::lock_guard lock(mutex_);
    levelNames_.emplace_back(name);
  }
  void setLogLevelObjc(const char* name) override { setLogLevelFromName(name ? name : ""); }

  void log(bool force, LogLevel level, LogCategory category, std::string_view file,
           std::int64_t line, std::string_view formattedMessage) override {
    append(Record{force, static_cast<std::int64_t>(level), static_cast<std::int64_t>(category),
                  std::string(file), line, std::string(formattedMessage)});
  }
  void logObjc(bool force, std::int64_t level, std::int64_t category, const char* file,
               std::int64_t line, const char* formattedMessage) override {
    append(Record{force, level, category, file ? file : "", line,
                  formattedMessage ? formattedMessage : ""});
  }

 private:
  void append(Record record) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
  }

  mutable std::mutex mutex_;
  std::vector<Record> records_;
  std::vector<std::string> levelNames_;
  LogLevel level_ = LogLevel::all;
};

}  // namespace qvx::testing
