#include "platform/security/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {
namespace {

struct Script {
  std::vector<std::uint64_t> words;
  std::size_t next = 0;
};

std::mutex& scriptMutex() {
  static std::mutex m;
  return m;
}

std::optional<Script>& script() {
  static std::optional<Script> s;
  return s;
}

std::uint64_t kernelRandom64() {
  std::uint64_t word = 0;
  auto* out = reinterpret_cast<unsigned char*>(&word);
  std::size_t filled = 0;
  while (filled < sizeof word) {
    const ssize_t n = getrandom(out + filled, sizeof word - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return word;
}

}  // namespace

std::uint64_t secureRandom64() {
  {
    std::lock_guard<std::mutex> lock(scriptMutex());
    if (auto& s = script(); s && !s->words.empty()) {
      const std::uint64_t word = s->words[s->next % s->words.size()];
      ++s->next;
      return word;
    }
  }
  return kernelRandom64();
}

std::uint64_t secureRandomBelow(std::uint64_t bound) {
  if (bound == 0) return 0;
  // Largest multiple of bound that fits, counted as 2^64 - (2^64 mod bound).
  const std::uint64_t rest = (0 - bound) % bound;  // 2^64 mod bound
  for (;;) {
    const std::uint64_t r = secureRandom64();
    if (rest == 0 || r < 0 - rest) return r % bound;
  }
}

ScopedSecureRandomSource::ScopedSecureRandomSource(std::vector<std::uint64_t> words) {
  std::lock_guard<std::mutex> lock(scriptMutex());
  script() = Script{std::move(words), 0};
}

ScopedSecureRandomSource::~ScopedSecureRandomSource() {
  std::lock_guard<std::mutex> lock(scriptMutex());
  script().reset();
}

std::size_t ScopedSecureRandomSource::draws() const {
  std::lock_guard<std::mutex> lock(scriptMutex());
  return script() ? script()->next : 0;
}

}  // namespace platform
