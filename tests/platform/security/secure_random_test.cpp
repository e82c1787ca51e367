#include "platform/security/secure_random.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(SecureRandomTest, KernelDrawsDiffer) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 8; ++i) seen.insert(secureRandom64());
  EXPECT_EQ(seen.size(), 8u);  // a repeat among 8 draws of 64 bits means a broken source
  for (int i = 0; i < 100; ++i) EXPECT_LT(secureRandomBelow(3), 3u);
}

TEST(SecureRandomTest, ScriptedWordsAnswerInOrderThenRepeat) {
  ScopedSecureRandomSource source({5, 6});
  EXPECT_EQ(secureRandom64(), 5u);
  EXPECT_EQ(secureRandom64(), 6u);
  EXPECT_EQ(secureRandom64(), 5u);
  EXPECT_EQ(source.draws(), 3u);
}

TEST(SecureRandomTest, BelowABoundIsUnbiased) {
  const std::uint64_t top = ~std::uint64_t{0};
  struct Case {
    std::vector<std::uint64_t> words;
    std::uint64_t bound;
    std::uint64_t expected;
    std::size_t draws;
  };
  const Case cases[] = {
      {{0}, 100, 0, 1},
      {{99}, 100, 99, 1},
      {{32765}, 32766, 32765, 1},
      {{250}, 100, 50, 1},
      // 2^64 mod 100 is 16: the 16 highest words would favour 0..15 and are drawn again.
      {{top, top - 15, 7}, 100, 7, 3},
      {{top - 16}, 100, (top - 16) % 100, 1},
      {{top}, std::uint64_t{1} << 32, top % (std::uint64_t{1} << 32), 1},  // power of two
      {{9}, 1, 0, 1},
      {{9}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    ScopedSecureRandomSource source(c.words);
    EXPECT_EQ(secureRandomBelow(c.bound), c.expected);
    EXPECT_EQ(source.draws(), c.draws);
  }
}

TEST(SecureRandomTest, ScriptServesEveryThread) {
  ScopedSecureRandomSource source({42});
  std::vector<std::thread> threads;
  std::vector<std::uint64_t> results(4);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] { results[i] = secureRandom64(); });
  }
  for (auto& t : threads) t.join();
  for (std::uint64_t r : results) EXPECT_EQ(r, 42u);
  EXPECT_EQ(source.draws(), 4u);
}

}  // namespace
}  // namespace platform
