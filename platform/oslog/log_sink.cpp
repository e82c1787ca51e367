/*
 * Routes log lines to one process-wide sink, which can be swapped at run time. osLog and
 * osLogJoinedLines fetch the installed sink under a lock and write to it after the lock is
 * released. The standard error sinks build their whole text first and hand it over in one call,
 * while the capture sink stores lines under its own mutex. ScopedLogSink swaps a sink in and later
 * puts back the one it displaced.
 */
#include "platform/oslog/log_sink.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/kernel/thread_id.h"

namespace platform {
namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<LogSink> sink = std::make_shared<StderrLogSink>();
};

Installed& installed() {
  static Installed& i = *new Installed;  // never destroyed: logging works until the end
  return i;
}

// Returns an owning copy, so a sink replaced by another thread stays alive until the write in
// progress ends.
std::shared_ptr<LogSink> installedSink() {
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  return i.sink;
}

// One write of `text` to standard error, so that lines of different threads do not interleave.
void writeToStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

void LogSink::writeLines(std::span<const std::string_view> lines) {
  std::string line;
  for (const std::string_view text : lines) {
    line.assign(text);
    write(line);
  }
}

void LogSink::writeJoinedLines(std::span<const std::string_view> lines, std::string_view) {
  writeLines(lines);
}

void StderrLogSink::write(const std::string& line) {
  const std::string_view one = line;
  writeLines({&one, 1});
}

void StderrLogSink::writeLines(std::span<const std::string_view> lines) {
  std::string text;
  std::size_t size = 0;
  // One extra byte per line for its line feed: "ab" and "c" reserve 3 + 2 = 5 bytes.
  for (const std::string_view line : lines) size += line.size() + 1;
  text.reserve(size);
  for (const std::string_view line : lines) text.append(line).push_back('\n');
  writeToStderr(text);
}

void StderrLogSink::writeJoinedLines(std::span<const std::string_view>, std::string_view joined) {
  writeToStderr(joined);
}

PrefixedStderrLogSink::PrefixedStderrLogSink(std::string processName)
    : processName_(std::move(processName)) {}

std::string PrefixedStderrLogSink::prefix() const {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm local{};
  const std::time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &local);
  char stamp[64];
  // Microseconds are cut to milliseconds, not rounded: 45678 gives ".045".
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_usec / 1000));
  return stamp + processName_ + "[" + std::to_string(::getpid()) + ":" +
         std::to_string(machThreadSelf()) + "] ";
}

void PrefixedStderrLogSink::write(const std::string& line) {
  const std::string_view one = line;
  writeLines({&one, 1});
}

void PrefixedStderrLogSink::writeLines(std::span<const std::string_view> lines) {
  std::string text;
  for (const std::string_view line : lines) text.append(prefix()).append(line).push_back('\n');
  writeToStderr(text);
}

void CaptureLogSink::write(const std::string& line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(line);
}

std::vector<std::string> CaptureLogSink::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void CaptureLogSink::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

void osLog(const std::string& line) {
  installedSink()->write(line);
}

void osLogJoinedLines(std::span<const std::string_view> lines, std::string_view joined) {
  // With no lines nothing is written, whatever `joined` holds.
  if (!lines.empty()) installedSink()->writeJoinedLines(lines, joined);
}

std::shared_ptr<LogSink> installLogSink(std::shared_ptr<LogSink> sink) {
  if (!sink) sink = std::make_shared<StderrLogSink>();
  auto& i = installed();
  std::lock_guard lock(i.mutex);
  // After the swap `sink` holds the previous sink. As null was replaced above, the installed sink
  // is never null.
  std::swap(i.sink, sink);
  return sink;
}

ScopedLogSink::ScopedLogSink(std::shared_ptr<LogSink> sink)
    : previous_(installLogSink(std::move(sink))) {}

// Nested scopes must end in reverse order, or an outer sink is put back too early.
ScopedLogSink::~ScopedLogSink() {
  installLogSink(std::move(previous_));
}

}  // namespace platform
