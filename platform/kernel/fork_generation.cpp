#include "platform/kernel/fork_generation.h"

#include <pthread.h>

#include <atomic>

namespace platform {

std::uint32_t forkGeneration() {
  static std::atomic<std::uint32_t> generation{1};
  // Installed before the first answer: a cache filled before a fork always sees the change.
  [[maybe_unused]] static const int installed = pthread_atfork(
      nullptr, nullptr, [] { generation.fetch_add(1, std::memory_order_relaxed); });
  return generation.load(std::memory_order_relaxed);
}

}  // namespace platform
