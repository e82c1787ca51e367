#include "platform/foundation/values/block_stock.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Counts its destructions and checks, when destroyed, that its bytes are still the ones it was
// made with: a block handed out twice, or reused while the object lived, shows as damage.
template <std::size_t kBytes>
struct Payload {
  Payload(int seed, std::atomic<int>& destroyed, std::atomic<int>& damaged)
      : seed(seed), destroyed(destroyed), damaged(damaged) {
    for (std::size_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<unsigned char>(seed + i);
  }
  ~Payload() {
    for (std::size_t i = 0; i < kBytes; ++i) {
      if (bytes[i] != static_cast<unsigned char>(seed + i)) {
        damaged.fetch_add(1);
        break;
      }
    }
    destroyed.fetch_add(1);
  }
  std::array<unsigned char, kBytes> bytes{};
  int seed;
  std::atomic<int>& destroyed;
  std::atomic<int>& damaged;
};

// Objects made on one thread and released on another, as events are, far beyond what a thread
// keeps: a small one, one near the stock's largest blocks and one beyond them (the general
// allocator's). Each is destroyed exactly once and intact; a weak reference that outlives its
// object reads it as gone; the releasing thread then makes objects from the blocks it took back.
TEST(BlockStockTest, SharedObjectsMadeHereAndReleasedThereAreDestroyedOnceIntact) {
  constexpr int kEach = 3000;
  std::atomic<int> destroyed{0};
  std::atomic<int> damaged{0};
  std::vector<std::shared_ptr<Payload<24>>> small;
  std::vector<std::shared_ptr<Payload<200>>> large;
  std::vector<std::shared_ptr<Payload<400>>> beyond;
  std::thread maker([&] {
    for (int i = 0; i < kEach; ++i) {
      small.push_back(makeStockShared<Payload<24>>(i, destroyed, damaged));
      large.push_back(makeStockShared<Payload<200>>(i + 1, destroyed, damaged));
      beyond.push_back(makeStockShared<Payload<400>>(i + 2, destroyed, damaged));
    }
  });
  maker.join();
  const std::weak_ptr<Payload<200>> watched = large[17];
  std::thread releaser([&] {
    small.clear();
    large.clear();
    beyond.clear();
    EXPECT_TRUE(watched.expired());
    std::vector<std::shared_ptr<Payload<24>>> again;
    for (int i = 0; i < kEach; ++i)
      again.push_back(makeStockShared<Payload<24>>(i, destroyed, damaged));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(again[static_cast<std::size_t>(i)]->seed, i);
  });
  releaser.join();
  EXPECT_EQ(destroyed.load(), 4 * kEach);
  EXPECT_EQ(damaged.load(), 0);
}

}  // namespace
}  // namespace platform
