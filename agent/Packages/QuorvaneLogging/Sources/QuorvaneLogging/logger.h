#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/file_logger_protocol.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_line.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/self_monitoring_logging.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/source_module_logging_provider.h"

namespace qvx {

// The agent's one logger. Lines go to the system log (platform::osLog) on the serial queue
// "com.quorvane.log.queue" and, while a dump path is set, to the dump file through the file
// logger. Until a level is set, gated lines are held back.
//
// Cost on the caller's thread: a line below the level is one atomic read. An admitted line is its
// prefix (level, category, module, file name, line number, thread id and name) and its message.
// Each thread keeps prefixes in 128 slots, two picked by the call site, and reuses one while the
// logger, file text, line, level, category, thread and Thread::nameChanges() are the same. Prefix
// and message are appended, with a line feed, to one shared buffer; once the buffers are warm a
// line costs one copy and no allocation. One block on the queue swaps that buffer for its own
// emptied one and hands every waiting line to the sink at once (LogSink::writeJoinedLines: the
// plain standard-error sink writes the buffer in one write), and goes on until none wait; a block
// is queued only when none runs. After a batch of fewer than 64 lines the block pauses 50 µs
// before it looks again, so that a burst's lines gather into one batch instead of the caller and
// the queue trading the buffer line by line; the block ends only when a look after a pause finds
// no line waiting (so a burst with gaps between its lines is not handed over anew after each
// long batch). The buffer's lock and the queue's own fields lie on separate cache lines, and the
// caller asks for the next line's cache lines with the intent to write.
class Logger final : public LoggerProtocol, public LegacyLoggerProtocol {
 public:
  // Held-back lines beyond this many push out the oldest.
  static constexpr std::size_t kMaxCachedLines = 10000;

  // Any argument may be null: no file logger means no dump file, no provider labels every line
  // "External", no self-monitoring receiver drops the events.
  Logger(std::shared_ptr<FileLoggerProtocol> fileLogger,
         std::shared_ptr<SourceModuleLoggingProviderProtocol> sourceModuleProvider,
         std::shared_ptr<SelfMonitoringLogging> selfMonitoringManager);
  ~Logger() override;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // LoggerProtocol
  void infoForced(LogCategory category, std::string_view file, int64_t line,
                  std::string_view message) override;
  void warningForced(LogCategory category, std::string_view file, int64_t line,
                     std::string_view message) override;
  void severeForced(LogCategory category, std::string_view file, int64_t line,
                    std::string_view message) override;
  void all(LogCategory category, std::string_view file, int64_t line,
           std::string_view message) override;
  void info(LogCategory category, std::string_view file, int64_t line,
            std::string_view message) override;
  void warning(LogCategory category, std::string_view file, int64_t line,
               std::string_view message) override;
  void warning(LogCategory category, std::string_view file, int64_t line, std::string_view message,
               std::string_view selfMonitoringName) override;
  void severe(LogCategory category, std::string_view file, int64_t line,
              std::string_view message) override;
  void severe(LogCategory category, std::string_view file, int64_t line, std::string_view message,
              std::string_view selfMonitoringName) override;
  void logOsLogDisabled() override;
  // True while no level is set (lines are held back) or when the level admits the line.
  bool wouldLog(LogLevel level) const override;
  using LoggerProtocol::severe;
  using LoggerProtocol::warning;

  // LegacyLoggerProtocol
  LogLevel logLevel() const override;
  void setLogLevel(LogLevel level) override;
  std::optional<std::string> debugDumpLogPath() const override;
  void setDebugDumpLogPath(std::optional<std::string> path) override;
  void add(std::shared_ptr<TimingInfo> timingInfo) override;
  void addObjc(std::shared_ptr<TimingInfo> timingInfo) override;
  std::vector<std::shared_ptr<TimingInfo>> getTimingInfos() const override;
  void setLogLevelFromName(std::string_view name) override;
  void setLogLevelObjc(const char* name) override;
  void log(bool force, LogLevel level, LogCategory category, std::string_view file, int64_t line,
           std::string_view formattedMessage) override;
  void logObjc(bool force, int64_t level, int64_t category, const char* file, int64_t line,
               const char* formattedMessage) override;

  // Blocks until every system-log write submitted so far has been made.
  void waitUntilWritten();

  // Number of lines currently held back.
  std::size_t cachedLineCount() const;

 private:
  struct Queue;

  // Whether a gated line of this level is dropped at once: a level is set and does not admit it.
  // Inline in every gated entry, so that a line below the level costs one atomic read and no call.
  bool dropsAtOnce(LogLevel level) const {
    const LogLevel configured = logLevel_.load(std::memory_order_acquire);
    return configured != LogLevel::unset && !admits(configured, level);
  }
  // A gated line past dropsAtOnce(): written, or held back while no level is set. The message
  // comes by reference: an entry's message lies on the stack, and handing it on by value would
  // have the entry load it before its level check (a load of 16 bytes that the caller has just
  // stored in two halves waits for both stores, longer than the whole check).
  [[gnu::noinline]] void gated(LogCategory category, std::string_view file, int64_t line,
                               const std::string_view& message, LogLevel level);
  void write(LogLevel level, LogCategory category, std::string_view file, int64_t line,
             std::string_view message);
  void logCachedMessages();
  // The text of a line before its message: "<level> <category> [<module>-<file name>:<line>-
  // <thread id>-<thread name>] ". Kept per thread; made in `spare` once the thread's kept
  // prefixes are gone (its exit).
  std::string_view linePrefix(LogLevel level, LogCategory category, std::string_view file,
                              int64_t line, uint32_t threadId, std::string& spare) const;
  void makeLinePrefix(std::string& text, LogLevel level, LogCategory category,
                      std::string_view file, int64_t line, uint32_t threadId) const;

  const std::uint64_t id_;  // tells this logger's kept line prefixes from another's
  std::atomic<LogLevel> logLevel_{LogLevel::unset};
  std::shared_ptr<FileLoggerProtocol> fileLogger_;
  std::shared_ptr<SourceModuleLoggingProviderProtocol> sourceModuleProvider_;
  std::shared_ptr<SelfMonitoringLogging> selfMonitoringManager_;

  mutable std::mutex dumpPathMutex_;
  std::optional<std::string> debugDumpLogPath_;
  std::atomic<bool> dumpPathSet_{false};  // whether debugDumpLogPath_ holds a path

  mutable std::mutex timingMutex_;
  std::vector<std::shared_ptr<TimingInfo>> timingInfos_;

  mutable std::mutex cacheMutex_;  // stands for the cache queue "com.quorvane.logCache.queue"
  std::deque<LogLine> logsCache_;

  std::shared_ptr<Queue> queue_;  // "com.quorvane.log.queue"
};

}  // namespace qvx
