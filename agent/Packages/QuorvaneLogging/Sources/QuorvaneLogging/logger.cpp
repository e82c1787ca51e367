#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/thread_naming.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/thread.h"
#include "platform/foundation/values/date.h"
#include "platform/foundation/values/text.h"
#include "platform/kernel/thread_id.h"
#include "platform/oslog/log_sink.h"

namespace qvx {
namespace {

constexpr std::size_t kCacheLine = 64;

std::atomic<std::uint64_t> gNextLoggerId{1};

// A line prefix as one logger made it, with what it was made from.
struct KeptPrefix {
  std::uint64_t logger = 0;  // none: the slot is empty
  std::uint64_t nameChanges = 0;
  int64_t line = 0;
  uint32_t threadId = 0;
  LogLevel level = LogLevel::unset;
  LogCategory category = LogCategory::general;
  std::string file;
  std::string text;
};

void appendNumber(std::string& out, std::int64_t value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Asks for the cache lines of `bytes` bytes from `at` with the intent to write them; only a hint
// (an address outside memory is no fault). On x86-64 the write hint needs its own instruction set
// flag, which a function inlined into one compiled without it would lose (and a call that the
// optimizer deems without effect would be dropped).
#if defined(__x86_64__) && defined(__clang__)
__attribute__((target("prfchw"), noinline))
#elif defined(__x86_64__)
__attribute__((target("prfchw"), noipa))
#endif
void claimForWriting(const char* at, std::size_t bytes) {
  for (std::size_t offset = 0; offset < bytes; offset += kCacheLine) {
    __builtin_prefetch(at + offset, 1, 3);
  }
}

}  // namespace

// The system-log writes. Lines wait in `pending` in submission order, their texts end to end in
// one buffer, each followed by a line feed (so that a sink can write the batch as it lies). One
// block on the serial queue writes them: it swaps the waiting lines for its own (emptied) buffers
// and goes on until none wait, and a block is queued only when none is running.
// So a burst of lines costs one hand-over to the queue, and once the buffers have grown a line
// costs a copy, not an allocation (nor a free on the queue's thread).
struct Logger::Queue {
  // What a buffer keeps between batches. A busy caller with a queue that waits for a core fills
  // a few MiB before the queue takes them; a buffer given back after such a batch would be grown
  // again (copying what it holds, and faulting its pages in) while the caller waits.
  static constexpr std::size_t kKeptBytes = 4 << 20;
  static constexpr std::size_t kShortBatch = 64;
  static constexpr std::chrono::microseconds kGatherPause{50};
  static constexpr std::size_t kClaimedBytes = 4 * kCacheLine;

  struct Lines {
    std::string text;               // each line followed by a line feed
    std::vector<std::size_t> ends;  // where each line's text ends in `text` (at its line feed)

    // Empties the buffers, keeping their size unless a burst made them larger than kKeptBytes.
    // (Assigning an empty text would keep its buffer: only a swap gives it back.)
    void clear() {
      if (text.capacity() > kKeptBytes) {
        std::string().swap(text);
        std::vector<std::size_t>().swap(ends);
        return;
      }
      text.clear();
      ends.clear();
    }
  };

  std::shared_ptr<platform::DispatchQueue> queue =
      platform::DispatchQueue::make("com.quorvane.log.queue");
  // What callers and the queue share, and what only the queue touches while it writes, lie on
  // cache lines of their own: else each of the queue's steps would take the callers' lines away.
  alignas(kCacheLine) std::mutex mutex;
  Lines pending;                        // guarded by `mutex`
  bool scheduled = false;               // guarded by `mutex`: a block is queued or writing
  alignas(kCacheLine) Lines writing;    // the queue's own
  std::vector<std::string_view> views;  // the queue's own: the lines of `writing`

  // Queues the line made of `prefix` and `message`.
  static void submit(const std::shared_ptr<Queue>& self, std::string_view prefix,
                     std::string_view message) {
    bool start;
    const char* next;
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->pending.text.append(prefix).append(message);
      self->pending.ends.push_back(self->pending.text.size());
      self->pending.text.push_back('\n');
      start = !self->scheduled;
      self->scheduled = true;
      next = self->pending.text.data() + self->pending.text.size();
    }
    // Where the next line goes was last read by the queue's thread. Claiming those cache lines
    // now, while the caller goes on, spares the next line's copy from waiting for them just before
    // the unlock (a locked instruction waits until every earlier store is done).
    claimForWriting(next, kClaimedBytes);
    if (start) self->queue->async([self] { self->writePending(); });
  }

  void writePending() {
    bool paused = true;  // whether this block paused since it last wrote
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (pending.ends.empty()) {
          if (paused) {
            scheduled = false;
            return;
          }
          // Right after a long batch the caller may be between two lines of a burst: one pause
          // before the block ends spares the next line a hand-over to the queue (a wake-up of
          // its thread, on the caller's).
          lock.unlock();
          std::this_thread::sleep_for(kGatherPause);
          paused = true;
          continue;
        }
        std::swap(pending, writing);
      }
      std::size_t begin = 0;
      for (const std::size_t end : writing.ends) {
        views.emplace_back(writing.text.data() + begin, end - begin);
        begin = end + 1;
      }
      try {
        platform::osLogJoinedLines(views, writing.text);
      } catch (...) {
        // A sink that fails loses these lines; the queue goes on with the next ones.
      }
      const bool shortBatch = views.size() < kShortBatch;
      views.clear();
      writing.clear();
      // A burst's lines, each handed over alone, would have the caller and this thread trade
      // the buffer line by line; a short pause lets them gather into one batch.
      if (shortBatch) std::this_thread::sleep_for(kGatherPause);
      paused = shortBatch;
    }
  }
};

Logger::Logger(std::shared_ptr<FileLoggerProtocol> fileLogger,
               std::shared_ptr<SourceModuleLoggingProviderProtocol> sourceModuleProvider,
               std::shared_ptr<SelfMonitoringLogging> selfMonitoringManager)
    : id_(gNextLoggerId.fetch_add(1, std::memory_order_relaxed)),
      fileLogger_(std::move(fileLogger)),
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
  if (!dropsAtOnce(LogLevel::all)) gated(category, file, line, message, LogLevel::all);
}

void Logger::info(LogCategory category, std::string_view file, int64_t line,
                  std::string_view message) {
  if (!dropsAtOnce(LogLevel::info)) gated(category, file, line, message, LogLevel::info);
}

void Logger::warning(LogCategory category, std::string_view file, int64_t line,
                     std::string_view message) {
  if (!dropsAtOnce(LogLevel::warning)) gated(category, file, line, message, LogLevel::warning);
}

void Logger::warning(LogCategory category, std::string_view file, int64_t line,
                     std::string_view message, std::string_view selfMonitoringName) {
  if (!dropsAtOnce(LogLevel::warning)) gated(category, file, line, message, LogLevel::warning);
  if (selfMonitoringManager_) {
    selfMonitoringManager_->logSelfMonitoringEvent(selfMonitoringName, message);
  }
}

void Logger::severe(LogCategory category, std::string_view file, int64_t line,
                    std::string_view message) {
  if (!dropsAtOnce(LogLevel::severe)) gated(category, file, line, message, LogLevel::severe);
}

void Logger::severe(LogCategory category, std::string_view file, int64_t line,
                    std::string_view message, std::string_view selfMonitoringName) {
  if (!dropsAtOnce(LogLevel::severe)) gated(category, file, line, message, LogLevel::severe);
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
  dumpPathSet_.store(debugDumpLogPath_.has_value(), std::memory_order_release);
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
  } else if (!dropsAtOnce(level)) {
    gated(category, file, line, formattedMessage, level);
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

void Logger::gated(LogCategory category, std::string_view file, int64_t line,
                   const std::string_view& message, LogLevel level) {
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

namespace {

// The line prefixes one thread keeps. A thread's kept objects are destroyed before the process's
// exit handlers run, and a handler may still log (the app-state tracker does), so the prefixes lie
// on the heap behind a plain pointer: once the guard has freed them the pointer is null and a line
// makes its prefix afresh.
using KeptPrefixes = std::array<KeptPrefix, 128>;
thread_local KeptPrefixes* tKeptPrefixes = nullptr;
thread_local bool tKeptPrefixesGone = false;

KeptPrefixes* keptPrefixes() {
  if (tKeptPrefixes == nullptr && !tKeptPrefixesGone) {
    struct Guard {
      ~Guard() {
        tKeptPrefixesGone = true;
        delete std::exchange(tKeptPrefixes, nullptr);
      }
    };
    thread_local Guard guard;
    tKeptPrefixes = new KeptPrefixes();
  }
  return tKeptPrefixes;
}

}  // namespace

std::string_view Logger::linePrefix(LogLevel level, LogCategory category, std::string_view file,
                                    int64_t line, uint32_t threadId, std::string& spare) const {
  // Kept per thread for the call sites seen last: a prefix depends only on the call site, the
  // thread and its name, and making one names the file's module by searching its whole path. A
  // call site has two slots, a pair picked by the call site, and a prefix holds only when
  // everything it was made from is the same (the file's text too, not only where it lies).
  KeptPrefixes* const slots = keptPrefixes();
  if (slots == nullptr) {  // the thread is ending: no slot to keep it in
    makeLinePrefix(spare, level, category, file, line, threadId);
    return spare;
  }
  KeptPrefixes& kept = *slots;
  const std::uint64_t nameChanges = platform::Thread::nameChanges();
  // The call site mixed over all bits, its top bits pick the pair: the dozen or more sites a
  // single tap or screen change writes from seldom need one pair for three.
  const std::uint64_t site =
      (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(file.data())) ^
       static_cast<std::uint64_t>(line) << 40) *
      0x9e3779b97f4a7c15ULL;
  const auto first = static_cast<std::size_t>(site >> 57);
  const auto holds = [&](const KeptPrefix& slot) {
    return slot.logger == id_ && slot.line == line && slot.threadId == threadId &&
           slot.nameChanges == nameChanges && slot.level == level && slot.category == category &&
           slot.file == file;
  };
  if (holds(kept[first])) return kept[first].text;
  if (holds(kept[first ^ 1])) return kept[first ^ 1].text;
  // The site's first slot takes the new prefix; what it held moves to the second.
  std::swap(kept[first], kept[first ^ 1]);
  KeptPrefix& slot = kept[first];
  slot.logger = 0;  // a provider that throws leaves the slot empty
  makeLinePrefix(slot.text, level, category, file, line, threadId);
  slot.file.assign(file);
  slot.line = line;
  slot.threadId = threadId;
  slot.nameChanges = nameChanges;
  slot.level = level;
  slot.category = category;
  slot.logger = id_;
  return slot.text;
}

void Logger::makeLinePrefix(std::string& text, LogLevel level, LogCategory category,
                            std::string_view file, int64_t line, uint32_t threadId) const {
  text.clear();
  text.append(label(level)).append(" ").append(rawValue(category)).append(" [");
  text.append(sourceModuleProvider_ ? sourceModuleProvider_->makeSourceModuleLogName(file)
                                    : std::string_view("External"));
  text.append("-").append(platform::lastPathComponent(file)).append(":");
  appendNumber(text, line);
  text.append("-");
  appendNumber(text, threadId);
  text.append("-").append(currentThreadName()).append("] ");
}

void Logger::write(LogLevel level, LogCategory category, std::string_view file, int64_t line,
                   std::string_view message) {
  const uint32_t threadId = platform::machThreadSelf();
  std::string spare;
  Queue::submit(queue_, linePrefix(level, category, file, line, threadId, spare), message);

  if (!fileLogger_ || !dumpPathSet_.load(std::memory_order_acquire)) return;
  std::optional<std::string> path = debugDumpLogPath();
  if (!path || path->empty()) return;
  std::string dumpLine = platform::Date::now().description();
  dumpLine.append(" : ").append(label(level)).append(" ").append(rawValue(category));
  dumpLine.append(" [").append(platform::lastPathComponent(file)).append(":");
  appendNumber(dumpLine, line);
  dumpLine.append("-");
  appendNumber(dumpLine, threadId);
  dumpLine.append("-").append(currentThreadName()).append("] ").append(message);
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
