#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/oslog/log_sink.h"

namespace qvx::bench {

// Takes every system-log line and keeps only counts, so that a long run at a verbose level neither
// grows nor floods the benchmark's output.
class CountingLogSink final : public platform::LogSink {
 public:
  void write(const std::string& line) override { count(1, line.size()); }
  void writeLines(std::span<const std::string_view> lines) override {
    std::size_t bytes = 0;
    for (const std::string_view line : lines) bytes += line.size();
    count(lines.size(), bytes);
  }
  void writeJoinedLines(std::span<const std::string_view> lines, std::string_view joined) override {
    count(lines.size(), joined.size() - lines.size());
  }

  std::size_t lines() const { return lines_.load(std::memory_order_relaxed); }
  std::size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

  // The sink installed for the rest of the process (once; later calls answer the same sink).
  static CountingLogSink& installed() {
    static CountingLogSink& sink = [] () -> CountingLogSink& {
      auto made = std::make_shared<CountingLogSink>();
      platform::installLogSink(made);
      static const auto keep = made;
      return *made;
    }();
    return sink;
  }

 private:
  void count(std::size_t lines, std::size_t bytes) {
    lines_.fetch_add(lines, std::memory_order_relaxed);
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
  }

  std::atomic<std::size_t> lines_{0};
  std::atomic<std::size_t> bytes_{0};
};

}  // namespace qvx::bench
