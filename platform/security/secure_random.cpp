#include "platform/security/secure_random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/kernel/fork_generation.h"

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

// Whether a script is installed, read without the lock on every draw.
std::atomic<bool> scripted{false};

void fillFromKernel(unsigned char* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("getrandom failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
}

// Words fetched from the kernel in one call per 32 draws, kept per thread; each word is handed out
// once and wiped.
struct KernelPool {
  static constexpr std::size_t kWords = 32;
  std::uint64_t words[kWords] = {};
  std::size_t next = kWords;
  // The fork generation the words were fetched in: a forked child never hands out words its
  // parent holds too.
  std::uint32_t generation = 0;

  ~KernelPool() { explicit_bzero(words, sizeof words); }

  std::uint64_t draw() {
    const std::uint32_t now = forkGeneration();
    if (next == kWords || generation != now) {
      fillFromKernel(reinterpret_cast<unsigned char*>(words), sizeof words);
      next = 0;
      generation = now;
    }
    const std::uint64_t word = words[next];
    words[next++] = 0;
    return word;
  }
};

std::uint64_t kernelRandom64() {
  thread_local KernelPool pool;
  return pool.draw();
}

}  // namespace

std::uint64_t secureRandom64() {
  if (scripted.load(std::memory_order_acquire)) {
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
  scripted.store(true, std::memory_order_release);
}

ScopedSecureRandomSource::~ScopedSecureRandomSource() {
  std::lock_guard<std::mutex> lock(scriptMutex());
  script().reset();
  scripted.store(false, std::memory_order_release);
}

std::size_t ScopedSecureRandomSource::draws() const {
  std::lock_guard<std::mutex> lock(scriptMutex());
  return script() ? script()->next : 0;
}

}  // namespace platform
