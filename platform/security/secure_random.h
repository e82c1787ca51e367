#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// 64 random bits from the kernel's cryptographically secure source (getrandom(2)), fetched in
// blocks of 32 words per thread; a forked child fetches its own.
std::uint64_t secureRandom64();

// A uniformly distributed integer in [0, bound), without modulo bias: draws at or above the
// largest multiple of `bound` are drawn again. A draw below `bound` is the result itself. A bound
// of 0 gives 0 and draws nothing.
std::uint64_t secureRandomBelow(std::uint64_t bound);

// Tests: while an instance lives, every draw of the process (any thread) answers the scripted
// words in order, starting again from the first after the last. Instances do not nest.
class ScopedSecureRandomSource {
 public:
  explicit ScopedSecureRandomSource(std::vector<std::uint64_t> words);
  ~ScopedSecureRandomSource();
  ScopedSecureRandomSource(const ScopedSecureRandomSource&) = delete;
  ScopedSecureRandomSource& operator=(const ScopedSecureRandomSource&) = delete;

  // How many words were drawn so far.
  std::size_t draws() const;
};

}  // namespace platform
