/*
 * Checks the registry that collects under a tag what is learned about a request while it runs. An
 * entry is made by add, filled by partial updates, read as a copy and ended by remove. Adding also
 * clears out entries whose request ended more than half an hour ago, judged by a clock the tests
 * control. Several threads may use one registry at the same time.
 */
#include "agent/ios-core/WebRequests/web_request_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qvx {
namespace {

platform::Bytes bytes(const std::string& text) { return {text.begin(), text.end()}; }

class WebRequestRegistryTest : public ::testing::Test {
 protected:
  // Atomic because the registry may read the clock from any thread. It is declared before the
  // registry, whose clock function uses it, and so also outlives it.
  std::atomic<double> now{1000};
  WebRequestRegistry registry{[this] { return now.load(); }};
};

TEST_F(WebRequestRegistryTest, KeepsWhatTheHooksLearnUnderTheTag) {
  registry.add("t");
  const auto fresh = registry.item("t");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->startDate);
  EXPECT_FALSE(fresh->endDate);
  EXPECT_EQ(fresh->bytesSent, 0);
  EXPECT_EQ(fresh->bytesReceived, 0);
  EXPECT_EQ(fresh->statusCode, -1);
  EXPECT_TRUE(fresh->responseBody().empty());
  EXPECT_FALSE(fresh->traceContextHint);
  EXPECT_FALSE(fresh->preciseMetricsReceived);

  // An update does not create an entry, so a late report for a removed tag cannot bring it back.
  registry.update("unknown", {.statusCode = 200});
  EXPECT_FALSE(registry.item("unknown"));
  registry.update("t", {});
  EXPECT_EQ(registry.item("t")->statusCode, -1);

  // Each update sets only the fields it names and leaves the others alone. Body chunks are
  // appended, even when one repeats, so A, B and A give "ABA".
  registry.update("t", {.traceContextHint = TraceContextHint::set, .startDate = 1.5});
  registry.update("t", {.bytesReceived = 10, .responseBody = bytes("A"), .statusCode = 200});
  registry.update("t", {.responseBody = bytes("B")});
  registry.update("t", {.responseBody = bytes("A"), .networkProtocolName = "h2"});
  auto item = registry.item("t");
  EXPECT_EQ(item->responseBody(), bytes("ABA"));
  EXPECT_EQ(item->startDate, 1.5);
  EXPECT_EQ(item->statusCode, 200);
  EXPECT_EQ(item->traceContextHint, TraceContextHint::set);
  EXPECT_EQ(item->networkProtocolName, "h2");

  // The item is a copy. Changing it must not reach the registry, which still has 200 and the whole
  // body.
  item->statusCode = 500;
  item->responseData = {};
  EXPECT_EQ(registry.item("t")->statusCode, 200);
  EXPECT_EQ(registry.item("t")->responseBody(), bytes("ABA"));

  // Adding a known tag starts it afresh, so nothing of an earlier request is carried over.
  // Removing a tag twice does no harm.
  registry.add("t");
  EXPECT_EQ(registry.item("t")->statusCode, -1);
  registry.remove("t");
  registry.remove("t");
  EXPECT_FALSE(registry.item("t"));
}

TEST_F(WebRequestRegistryTest, AddDropsOnlyEntriesOfRequestsThatEndedLongAgo) {
  registry.add("ended");
  registry.update("ended", {.startDate = 1000.0, .endDate = 1000.0});
  registry.add("running");
  registry.update("running", {.startDate = 1000.0});
  registry.add("unresumed");

  // Exactly 1800 seconds after the end the entry still stays, and one second later it goes. The
  // clean-up happens inside add, hence the probe tags.
  now = 1000 + 1800;
  registry.add("probe1");
  EXPECT_TRUE(registry.item("ended"));
  now = 1000 + 1801;
  registry.add("probe2");
  EXPECT_FALSE(registry.item("ended"));

  // Two hours on, the entries without an end date are still there. Age alone never removes a
  // request that may still be running.
  now = 1000 + 7200;
  registry.add("probe3");
  EXPECT_TRUE(registry.item("running"));
  EXPECT_TRUE(registry.item("unresumed"));
}

TEST_F(WebRequestRegistryTest, ManyThreadsKeepEveryChunk) {
  constexpr int kThreads = 8, kChunks = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      // Two tags are shared: threads 0 and 1 add them, and all threads read them while other
      // entries change. Each "own" tag belongs to one thread, so its body must hold exactly 200
      // bytes, one per chunk.
      const std::string tag = "tag" + std::to_string(t % 2);
      registry.add("own" + std::to_string(t));
      for (int i = 0; i < kChunks; ++i) {
        if (i == 0 && t < 2) registry.add(tag);
        registry.update("own" + std::to_string(t), {.responseBody = bytes("x")});
        (void)registry.item(tag);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(registry.item("own" + std::to_string(t))->responseBody().size(),
              static_cast<std::size_t>(kChunks));
  }
}

}  // namespace
}  // namespace qvx
