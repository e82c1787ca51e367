/*
 * Reads a kernel text file whole, then picks it apart: kernelTextLine() finds a line by its
 * prefix, and the leading-number functions parse what follows. The line comes back as a view into
 * the caller's text, so that text must outlive it.
 */
#include "platform/kernel/kernel_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace platform {
namespace {

std::string_view withoutBlanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

template <class Number>
std::optional<Number> leading(std::string_view text, int base) {
  const std::string_view digits = withoutBlanks(text);
  Number value = 0;
  const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // A number too large for the type also fails here, so it gives none and not a clipped value.
  // Text after the digits is ignored: " 1024 kB" gives 1024.
  if (failure != std::errc() || end == digits.data()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> readKernelText(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal may interrupt the read before it delivers a byte; the loop then reads again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<std::string_view> kernelTextLine(std::string_view text, std::string_view key) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // The key must stand at the line's start, so "Active:" does not match inside "Inactive:".
    if (line.substr(0, key.size()) == key) return line.substr(key.size());
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> leadingUnsigned(std::string_view text, int base) {
  return leading<std::uint64_t>(text, base);
}

std::optional<std::int64_t> leadingSigned(std::string_view text) {
  return leading<std::int64_t>(text, 10);
}

}  // namespace platform
