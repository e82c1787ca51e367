#include "examples/demo-app/agent_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "platform/foundation/system/standard_output.h"
#include "platform/oslog/log_sink.h"

namespace demo {
namespace {

// The system log's lines, each followed by a line feed, appended to a file: each batch in one
// write, so that the lines of different threads do not interleave.
class FileLogSink final : public platform::LogSink {
 public:
  explicit FileLogSink(int fd) : fd_(fd) {}
  ~FileLogSink() override { ::close(fd_); }
  FileLogSink(const FileLogSink&) = delete;
  FileLogSink& operator=(const FileLogSink&) = delete;

  void write(const std::string& line) override {
    const std::string_view one = line;
    writeLines({&one, 1});
  }
  void writeLines(std::span<const std::string_view> lines) override {
    std::string text;
    for (const std::string_view line : lines) text.append(line).push_back('\n');
    append(text);
  }
  void writeJoinedLines(std::span<const std::string_view>, std::string_view joined) override {
    append(joined);
  }

 private:
  void append(std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(fd_, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // a full disk loses the line, as a system log would
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  const int fd_;
};

bool verbose() {
  const char* given = std::getenv("QVX_DEMO_VERBOSE");
  return given != nullptr && std::string_view(given) == "1";
}

}  // namespace

std::string sendAgentLogTo(const std::string& path) {
  if (verbose()) return {};
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    platform::printLine("agent log: cannot write " + path + " (" + std::strerror(errno) +
                        "), it stays on standard error");
    return {};
  }
  platform::installLogSink(std::make_shared<FileLogSink>(fd));
  return path;
}

void printAgentLogPlace(const std::string& path) {
  if (!path.empty()) platform::printLine("agent log: " + path);
}

}  // namespace demo
