/*
 * Checks the secure random words and the bounded numbers and byte strings derived from them. Tests
 * on the real source can assert only that words differ or stay in range. The others install a
 * ScopedSecureRandomSource, whose scripted words make results and draw counts exact for as long as
 * it is in scope.
 */
#include "platform/security/secure_random.h"
#include "platform/security/random_bytes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Words are fetched ahead in blocks: a forked child must not hand out the words its parent will.
TEST(SecureRandomTest, AForkedChildDrawsOtherWordsThanItsParent) {
  secureRandom64();  // the parent's block is fetched and partly used
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::uint64_t drawn[4];
    for (auto& word : drawn) word = secureRandom64();
    const bool written = write(pipeEnds[1], drawn, sizeof drawn) == sizeof drawn;
    // _exit skips exit handlers and stdio flushing, so the child does not repeat the test runner's
    // shutdown or its buffered output.
    _exit(written ? 0 : 1);
  }
  std::uint64_t childWords[4] = {};
  // The 32 bytes fit within a pipe's atomic write size, so a single read can expect all four words
  // together.
  ASSERT_EQ(read(pipeEnds[0], childWords, sizeof childWords),
            static_cast<ssize_t>(sizeof childWords));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  std::set<std::uint64_t> seen(std::begin(childWords), std::end(childWords));
  for (int i = 0; i < 4; ++i) seen.insert(secureRandom64());
  // Four child words and four parent words; any word handed out on both sides would leave the set
  // smaller than 8.
  EXPECT_EQ(seen.size(), 8u);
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
  // Each row gives the scripted words, the bound, the result and the words used. For bound 100,
  // 250 gives 50 in one draw, and top - 16 is the highest word still accepted, giving 99. 2^32
  // divides 2^64 evenly, so even the top word is accepted there. Bound 0 answers 0 without
  // drawing.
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
    // A new source for each row restarts both the script and the draw count.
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

namespace platform {
namespace {

TEST(RandomBytesTest, BytesComeFromTheSecureSourceLowestFirst) {
  ScopedSecureRandomSource source({0x0807060504030201ULL, 0x100F0E0D0C0B0A09ULL});
  // Asking for no bytes uses up no word, or the next call would not start at 1. The call for 3
  // bytes drops the other 5 of its word, so the call for 10 starts at 9, takes all 8 bytes of the
  // second word, and then 1 and 2 from the repeated first.
  EXPECT_EQ(randomBytes(0), std::vector<std::uint8_t>{});
  EXPECT_EQ(randomBytes(3), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(randomBytes(10), (std::vector<std::uint8_t>{9, 10, 11, 12, 13, 14, 15, 16, 1, 2}));
}

}  // namespace
}  // namespace platform
