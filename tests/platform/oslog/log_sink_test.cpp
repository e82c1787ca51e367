#include "platform/oslog/log_sink.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(LogSinkTest, CaptureCollectsLinesFromThreadsAndRestores) {
  auto outer = std::make_shared<CaptureLogSink>();
  ScopedLogSink installOuter(outer);
  {
    auto inner = std::make_shared<CaptureLogSink>();
    ScopedLogSink installInner(inner);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 50; ++i) osLog("t" + std::to_string(t) + " " + std::to_string(i));
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(inner->lines().size(), 200u);
    EXPECT_TRUE(outer->lines().empty());
  }
  osLog("after");
  EXPECT_EQ(outer->lines(), std::vector<std::string>{"after"});
}

TEST(LogSinkTest, DefaultSinkWritesLineAndLineFeedToStderr) {
  testing::internal::CaptureStderr();
  osLog("Tried to start agent NOT in main thread. -> Aborting.");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Tried to start agent NOT in main thread. -> Aborting.\n");
}

}  // namespace
}  // namespace platform
