/*
 * Stands in for the real logger in tests and keeps what it is told in memory, so that a test can
 * compare whole lines. Each logging override reduces its call to a kind and a message and hands
 * them to one private helper; category, file and line are dropped. Variants that carry a reporting
 * name also append it to a second list. One mutex guards both lists, so other threads may log
 * while a test reads.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"

namespace qvx {

// Keeps every line handed to it: "<kind>: <message>", kind one of info, warning, severe, all,
// infoForced, warningForced, severeForced, osLogDisabled.
class RecordingLogger final : public LoggerProtocol {
 public:
  void infoForced(LogCategory, std::string_view, int64_t, std::string_view m) override {
    add("infoForced", m);
  }
  void warningForced(LogCategory, std::string_view, int64_t, std::string_view m) override {
    add("warningForced", m);
  }
  void severeForced(LogCategory, std::string_view, int64_t, std::string_view m) override {
    add("severeForced", m);
  }
  void all(LogCategory, std::string_view, int64_t, std::string_view m) override {
    // Only the two quiet kinds look at the switch; forced, warning and severe lines are kept even
    // with info writing off.
    if (writesInfo_) add("all", m);
  }
  void info(LogCategory, std::string_view, int64_t, std::string_view m) override {
    if (writesInfo_) add("info", m);
  }
  // Without info lines, as a logger at WARNING or above: info and ALL lines are dropped.
  void setWritesInfo(bool writes) { writesInfo_ = writes; }
  bool wouldLog(LogLevel level) const override {
    return writesInfo_ || (level != LogLevel::info && level != LogLevel::all);
  }
  void warning(LogCategory, std::string_view, int64_t, std::string_view m) override {
    add("warning", m);
  }
  void warning(LogCategory, std::string_view, int64_t, std::string_view m,
               std::string_view name) override {
    add("warning", m);
    // Line and name are stored under two separate locks, so when several threads log at once the
    // order of names need not match the order of lines.
    addName(name);
  }
  void severe(LogCategory, std::string_view, int64_t, std::string_view m) override {
    add("severe", m);
  }
  void severe(LogCategory, std::string_view, int64_t, std::string_view m,
              std::string_view name) override {
    add("severe", m);
    addName(name);
  }
  void logOsLogDisabled() override { add("osLogDisabled", ""); }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving out leaves the list empty, so the next read shows only later lines. The names are not
    // cleared.
    return std::move(lines_);
  }
  // The self-monitoring events raised with lines, by reporting name, in order.
  std::vector<std::string> selfMonitoringNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }
  bool contains(std::string_view line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& l : lines_) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  void add(std::string_view kind, std::string_view message) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::string(kind) + ": " + std::string(message));
  }
  void addName(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.emplace_back(name);
  }
  std::atomic<bool> writesInfo_{true};
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> names_;
};

}  // namespace qvx
