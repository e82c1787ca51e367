#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/thread_naming.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/values/date.h"
#include "platform/foundation/values/text.h"
#include "platform/kernel/thread_id.h"
#include "platform/oslog/log_sink.h"

namespace qvx {

// The system-log writes. Lines wait in `pending` in submission order, their texts end to end in
// one buffer. One block on the serial queue writes them: it swaps the waiting lines for its own
// (emptied) buffers and goes on until none wait, and a block is queued only when none is running.
// So a burst of lines costs one hand-over to the queue, and once the buffers have grown a line
// costs a copy, not an allocation (nor a free on the queue's thread).
struct Logger::Queue {
  static constexpr std::size_t kKeptBytes = 1 << 20;
  static constexpr std::size_t kShortBatch = 64;
  static constexpr std::chrono::microseconds kGatherPause{50};

  struct Lines {
    std::string text;
    std::vector<std::size_t> ends;  // where each line's text ends in `text`

    // Empties the buffers, keeping their size unless a burst made them large.
    void clear() {
      if (text.capacity() > kKeptBytes) {
        *this = Lines();
        return;
      }
      text.clear();
      ends.clear();
    }
  };

  std::shared_ptr<platform::DispatchQueue> queue =
      platform::DispatchQueue::make("com.quorvane.log.queue");
  std::mutex mutex;
  Lines pending;                        // guarded by `mutex`
  bool scheduled = false;               // guarded by `mutex`: a block is queued or writing
  Lines writing;                        // the queue's own
  std::vector<std::string_view> views;  // the queue's own: the lines of `writing`

  static void submit(const std::shared_ptr<Queue>& self, std::string_view text) {
    bool start;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->pending.text.append(text);
      self->pending.ends.push_back(self->pending.text.size());
      start = !self->scheduled;
      self->scheduled = true;
    }
    if (start) self->queue->async([self] { self->writePending(); });
  }

  void writePending() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (pending.ends.empty()) {
          scheduled = false;
          return;
        }
        std::swap(pending, writing);
      }
      std::size_t begin = 0;
      for (const std::size_t end : writing.ends) {
        views.emplace_back(writing.text.data() + begin, end - begin);
        begin = end;
      }
      try {
        platform::osLogLines(views);
      } catch (...) {
        // A sink that fails loses these lines; the queue goes on with the next ones.
      }
      const bool shortBatch = views.size() < kShortBatch;
      views.clear();
      writing.clear();
      // A burst's lines, each handed over alone, would have the caller and this thread trade
      // the buffer line by line; a short pause lets them gather into one batch.
      if (shortBatch) std::this_thread::sleep_for(kGatherPause);
    }
  }
};

Logger::Logger(std::shared_ptr<FileLoggerProtocol> fileLogger,
               std::shared_ptr<SourceModuleLoggingProviderProtocol> sourceModuleProvider,
               std::shared_ptr<SelfMonitoringLogging> selfMonitoringManager)
    : fileLogger_(std::move(fileLogger)),
      sourceModuleProvider_(std::move(sourceModuleProvider)),
      selfMonitoringManager_(std::move(selfMonitoringManager)),
      queue_(std::make_shared<Queue>()) {}

Logger::~Logger() {
  waitUntilWritten();
}

// MARK: LoggerProtocol

void Logger::infoForced(LogCategory category, std::string_view file, int64_t line,
                        std::string_view message) {
  write(LogLevel::info, category, file, line, message);
}

void Logger::warningForced(LogCategory category, std::string_view file, int64_t line,
                           std::string_view message) {
  write(LogLevel::warning, category, file, line, message);
}

void Logger::severeForced(LogCategory category, std::string_view file, int64_t line,
                          std::string_view message) {
  write(LogLevel::severe, category, file, line, message);
}

void Logger::all(LogCategory category, std::string_view file, int64_t line,
                 std::string_view message) {
  gated(LogLevel::all, category, file, line, message);
}

void Logger::info(LogCategory category, std::string_view file, int64_t line,
                  std::string_view message) {
  gated(LogLevel::info, category, file, line, message);
}

void Logger::warning(LogCategory category, std::string_view file, int64_t line,
                     std::string_view message) {
  gated(LogLevel::warning, category, file, line, message);
}

void Logger::warning(LogCategory category, std::string_view file, int64_t line,
                     std::string_view message, std::string_view selfMonitoringName) {
  gated(LogLevel::warning, category, file, line, message);
  if (selfMonitoringManager_) {
    selfMonitoringManager_->logSelfMonitoringEvent(selfMonitoringName, message);
  }
}

void Logger::severe(LogCategory category, std::string_view file, int64_t line,
                    std::string_view message) {
  gated(LogLevel::severe, category, file, line, message);
}

void Logger::severe(LogCategory category, std::string_view file, int64_t line,
                    std::string_view message, std::string_view selfMonitoringName) {
  gated(LogLevel::severe, category, file, line, message);
  if (selfMonitoringManager_) {
    selfMonitoringManager_->logSelfMonitoringEvent(selfMonitoringName, message);
  }
}

void Logger::logOsLogDisabled() {
  platform::printLine(
      "Quorvane Pantrel for iOS: OS_ACTIVITY_MODE was set to disable in the environment "
      "settings, no further logs will be printed.");
}

// MARK: LegacyLoggerProtocol

LogLevel Logger::logLevel() const {
  return logLevel_.load(std::memory_order_acquire);
}

void Logger::setLogLevel(LogLevel level) {
  logLevel_.store(level, std::memory_order_release);
  if (level == LogLevel::unset) return;
  infoForced(LogCategory::general, __FILE__, __LINE__,
             "log level set to " + std::string(label(level)));
  logCachedMessages();
}

std::optional<std::string> Logger::debugDumpLogPath() const {
  std::lock_guard<std::mutex> lock(dumpPathMutex_);
  return debugDumpLogPath_;
}

void Logger::setDebugDumpLogPath(std::optional<std::string> path) {
  if (path && path->empty()) return;
  std::lock_guard<std::mutex> lock(dumpPathMutex_);
  debugDumpLogPath_ = std::move(path);
}

void Logger::add(std::shared_ptr<TimingInfo> timingInfo) {
  addObjc(std::move(timingInfo));
}

void Logger::addObjc(std::shared_ptr<TimingInfo> timingInfo) {
  if (!timingInfo) {
    warning(LogCategory::general, __FILE__, __LINE__, "timingInfo is nil");
    return;
  }
  std::lock_guard<std::mutex> lock(timingMutex_);
  timingInfos_.push_back(std::move(timingInfo));
}

std::vector<std::shared_ptr<TimingInfo>> Logger::getTimingInfos() const {
  std::lock_guard<std::mutex> lock(timingMutex_);
  return timingInfos_;
}

void Logger::setLogLevelFromName(std::string_view name) {
  if (std::optional<LogLevel> level = logLevelFromName(name)) {
    setLogLevel(*level);
    return;
  }
  infoForced(LogCategory::general, __FILE__, __LINE__, "unknown log level: " + std::string(name));
}

void Logger::setLogLevelObjc(const char* name) {
  if (name == nullptr) {
    warning(LogCategory::general, __FILE__, __LINE__, "string is nil");
    return;
  }
  setLogLevelFromName(name);
}

void Logger::log(bool force, LogLevel level, LogCategory category, std::string_view file,
                 int64_t line, std::string_view formattedMessage) {
  if (force) {
    write(level, category, file, line, formattedMessage);
  } else {
    gated(level, category, file, line, formattedMessage);
  }
}

void Logger::logObjc(bool force, int64_t level, int64_t category, const char* file, int64_t line,
                     const char* formattedMessage) {
  if (file == nullptr) {
    warning(LogCategory::general, __FILE__, __LINE__, "file is nil");
    return;
  }
  if (formattedMessage == nullptr) {
    warning(LogCategory::general, __FILE__, __LINE__, "formattedMessage is nil");
    return;
  }
  std::optional<LogLevel> lineLevel = logLevelFromOrdinal(level);
  if (!lineLevel) return;
  LogCategory lineCategory = logCategoryFromCode(category).value_or(LogCategory::general);
  log(force, *lineLevel, lineCategory, file, line, formattedMessage);
}

// MARK: Writing

void Logger::waitUntilWritten() {
  queue_->queue->sync([] {});
}

std::size_t Logger::cachedLineCount() const {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  return logsCache_.size();
}

bool Logger::wouldLog(LogLevel level) const {
  const LogLevel configured = logLevel_.load(std::memory_order_acquire);
  return configured == LogLevel::unset || admits(configured, level);
}

void Logger::gated(LogLevel level, LogCategory category, std::string_view file, int64_t line,
                   std::string_view message) {
  LogLevel configured = logLevel_.load(std::memory_order_acquire);
  if (admits(configured, level)) {
    write(level, category, file, line, message);
    return;
  }
  if (configured != LogLevel::unset) return;
  std::unique_lock<std::mutex> lock(cacheMutex_);
  // A level may have been set since the first look; its flush has run or waits for this lock.
  configured = logLevel_.load(std::memory_order_acquire);
  if (configured == LogLevel::unset) {
    if (logsCache_.size() >= kMaxCachedLines) logsCache_.pop_front();
    logsCache_.push_back(LogLine{level, category, std::string(file), line, std::string(message)});
    return;
  }
  lock.unlock();
  if (admits(configured, level)) write(level, category, file, line, message);
}

void Logger::write(LogLevel level, LogCategory category, std::string_view file, int64_t line,
                   std::string_view message) {
  uint32_t threadId = platform::machThreadSelf();
  std::string threadName = currentThreadName();
  std::string_view module = sourceModuleProvider_
                                ? sourceModuleProvider_->makeSourceModuleLogName(file)
                                : std::string_view("External");
  std::string_view fileName = platform::lastPathComponent(file);
  std::string lineNumber = std::to_string(line);
  std::string threadIdText = std::to_string(threadId);

  // Built in the thread's own buffer, which keeps its size from line to line.
  thread_local std::string systemLine;
  systemLine.clear();
  systemLine.append(label(level)).append(" ").append(rawValue(category)).append(" [");
  systemLine.append(module).append("-").append(fileName).append(":").append(lineNumber);
  systemLine.append("-").append(threadIdText).append("-").append(threadName).append("] ");
  systemLine.append(message);
  Queue::submit(queue_, systemLine);
  if (systemLine.capacity() > Queue::kKeptBytes) systemLine = std::string();

  if (!fileLogger_) return;
  std::optional<std::string> path = debugDumpLogPath();
  if (!path || path->empty()) return;
  std::string dumpLine = platform::Date::now().description();
  dumpLine.append(" : ").append(label(level)).append(" ").append(rawValue(category));
  dumpLine.append(" [").append(fileName).append(":").append(lineNumber).append("-");
  dumpLine.append(threadIdText).append("-").append(threadName).append("] ").append(message);
  fileLogger_->logToDumpFile(std::move(dumpLine), std::move(*path));
}

void Logger::logCachedMessages() {
  std::lock_guard<std::mutex> lock(cacheMutex_);
  LogLevel now = logLevel_.load(std::memory_order_acquire);
  // Set back to unset meanwhile: what unset does not admit stays held back.
  if (now == LogLevel::unset) return;
  for (const LogLine& cached : logsCache_) {
    if (admits(now, cached.level)) {
      write(cached.level, cached.category, cached.file, cached.line, cached.message);
    }
  }
  logsCache_.clear();
}

}  // namespace qvx
