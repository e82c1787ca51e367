#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Where lines of the unified system log go. Implementations must accept calls from any thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const std::string& line) = 0;
  // Several lines, in order, as if each were written in turn; a sink may write them at once.
  virtual void writeLines(std::span<const std::string_view> lines);
  // The same, with the lines given also as `joined`: each line followed by a line feed, end to
  // end (a line may hold line feeds of its own). By default the lines are written as above.
  virtual void writeJoinedLines(std::span<const std::string_view> lines, std::string_view joined);
};

// The default sink: each line followed by a line feed on standard error, one line at a time.
class StderrLogSink final : public LogSink {
 public:
  void write(const std::string& line) override;
  // The lines in one write.
  void writeLines(std::span<const std::string_view> lines) override;
  // `joined` in one write, as it is.
  void writeJoinedLines(std::span<const std::string_view> lines, std::string_view joined) override;
};

// Standard error as a command-line program's system log shows it: each line, in one write, after
// "yyyy-MM-dd HH:mm:ss.SSS <process>[<pid>:<thread id>] " in local time.
class PrefixedStderrLogSink final : public LogSink {
 public:
  explicit PrefixedStderrLogSink(std::string processName);
  void write(const std::string& line) override;
  // The lines in one write, each after its prefix.
  void writeLines(std::span<const std::string_view> lines) override;
  // The prefix for a line written now by the calling thread.
  std::string prefix() const;

 private:
  std::string processName_;
};

// Keeps every line, for tests.
class CaptureLogSink final : public LogSink {
 public:
  void write(const std::string& line) override;
  std::vector<std::string> lines() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Writes one line to the system log (the installed sink).
void osLog(const std::string& line);
// Writes several lines, in order, to the system log, given also as `joined` (see
// LogSink::writeJoinedLines).
void osLogJoinedLines(std::span<const std::string_view> lines, std::string_view joined);

// Installs `sink` (null: the default sink) and answers the sink that was installed before.
std::shared_ptr<LogSink> installLogSink(std::shared_ptr<LogSink> sink);

// Installs a sink for its lifetime, then puts the previous one back.
class ScopedLogSink {
 public:
  explicit ScopedLogSink(std::shared_ptr<LogSink> sink);
  ~ScopedLogSink();
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  std::shared_ptr<LogSink> previous_;
};

}  // namespace platform
