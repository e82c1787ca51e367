#include "platform/foundation/values/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include "platform/kernel/fork_generation.h"

namespace platform {

namespace {

// Fills `out` from the kernel's random source, or from the library's when there is none.
void fillRandom(std::uint8_t* out, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::random_device device;
      for (std::size_t i = filled; i < size; ++i) out[i] = static_cast<std::uint8_t>(device());
      filled = size;
    }
  }
}

// Random bytes are drawn a page at a time per thread, so that a UUID costs no system call. A
// forked child starts a page of its own: it never repeats its parent's bytes.
class RandomPool {
 public:
  void take(std::uint8_t* out, std::size_t size) {
    const std::uint32_t generation = forkGeneration();
    if (generation != owner_) {
      owner_ = generation;
      used_ = pool_.size();
    }
    if (pool_.size() - used_ < size) {
      fillRandom(pool_.data(), pool_.size());
      used_ = 0;
    }
    std::memcpy(out, pool_.data() + used_, size);
    // Bytes handed out are not kept.
    std::memset(pool_.data() + used_, 0, size);
    used_ += size;
  }

 private:
  std::array<std::uint8_t, 4096> pool_{};
  std::size_t used_ = 4096;
  std::uint32_t owner_ = 0;  // the fork generation the pool was filled in
};

}  // namespace

std::string makeUUIDString() {
  std::array<std::uint8_t, 16> bytes{};
  thread_local RandomPool pool;
  pool.take(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace platform
