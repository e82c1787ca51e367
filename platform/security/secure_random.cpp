#include "platform/security/secure_random.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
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

// Bumped in a forked child, so that it never hands out words its parent holds too.
std::atomic<std::uint64_t> forkEpoch{0};

// Words fetched from the kernel in one call per 32 draws, kept per thread; each word is handed out
// once and wiped.
struct KernelPool {
  static constexpr std::size_t kWords = 32;
  std::uint64_t words[kWords] = {};
  std::size_t next = kWords;
  std::uint64_t epoch = 0;

  KernelPool() {
    static const bool registered = [] {
      pthread_atfork(nullptr, nullptr, [] { forkEpoch.fetch_add(1, std::memory_order_relaxed); });
      return true;
    }();
    (void)registered;
  }
  ~KernelPool() { explicit_bzero(words, sizeof words); }

  std::uint64_t draw() {
    const std::uint64_t now = forkEpoch.load(std::memory_order_relaxed);
    if (next == kWords || epoch != now) {
      fillFromKernel(reinterpret_cast<unsigned char*>(words), sizeof words);
      next = 0;
      epoch = now;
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
