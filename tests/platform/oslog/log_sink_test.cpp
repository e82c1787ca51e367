/*
 * Sends lines through osLog() or straight to a sink and checks what comes out, either in a
 * CaptureLogSink or on the captured standard error. osLog() writes to the sink installed at that
 * moment; a ScopedLogSink installs one and puts the former back when its scope ends, so nested
 * scopes must end in reverse order.
 */
#include "platform/oslog/log_sink.h"

#include "platform/kernel/thread_id.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(LogSinkTest, CaptureCollectsLinesFromThreadsAndRestores) {
  auto outer = std::make_shared<CaptureLogSink>();
  ScopedLogSink installOuter(outer);
  {
    // While this block lasts the inner sink takes the lines, and the outer one must stay empty.
    auto inner = std::make_shared<CaptureLogSink>();
    ScopedLogSink installInner(inner);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < 50; ++i) osLog("t" + std::to_string(t) + " " + std::to_string(i));
      });
    }
    // The threads must be done before the lines are counted (4 x 50 = 200) and before the scope
    // takes their sink away.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(inner->lines().size(), 200u);
    EXPECT_TRUE(outer->lines().empty());
  }
  osLog("after");
  EXPECT_EQ(outer->lines(), std::vector<std::string>{"after"});
}

TEST(LogSinkTest, DefaultSinkWritesLineAndLineFeedToStderr) {
  ::testing::internal::CaptureStderr();
  osLog("Tried to start agent NOT in main thread. -> Aborting.");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Tried to start agent NOT in main thread. -> Aborting.\n");
}

// Several lines handed over at once arrive whole and in order, a line feed inside a line included:
// the standard-error sinks in one write, any other sink line by line. Lines come as views alone,
// or as views into their joined text (each line and its line feed).
TEST(LogSinkTest, LinesHandedOverTogetherArriveWholeAndInOrder) {
  const std::string joined = "first\ntwo\nparts\n\nlast\n";
  const std::string_view text = joined;
  // In the joined text "first" starts at 0, "two\nparts" at 6, the empty line at 16 and "last" at
  // 17; each view leaves out the line feed that ends its line.
  const std::vector<std::string_view> lines{text.substr(0, 5), text.substr(6, 9),
                                            text.substr(16, 0), text.substr(17, 4)};
  osLogJoinedLines({}, "");  // nothing to write: no sink is asked
  const std::function<void(LogSink&)> handOvers[] = {
      [&](LogSink& sink) { sink.writeLines(lines); },
      [&](LogSink& sink) { sink.writeJoinedLines(lines, joined); }};
  for (const auto& handOver : handOvers) {
    StderrLogSink plain;
    ::testing::internal::CaptureStderr();
    handOver(plain);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), joined);

    PrefixedStderrLogSink prefixed("app");
    ::testing::internal::CaptureStderr();
    handOver(prefixed);
    const std::string out = ::testing::internal::GetCapturedStderr();
    // The time and ids vary between runs, so only their shape is matched. The prefix appears four
    // times, once a line: "parts" has none because it belongs to the line that begins with "two".
    const std::string prefix = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} app\[\d+:\d+\] )";
    EXPECT_TRUE(std::regex_match(out, std::regex(prefix + "first\n" + prefix + "two\nparts\n" +
                                                 prefix + "\n" + prefix + "last\n")))
        << out;

    CaptureLogSink capture;
    handOver(capture);
    // The captured lines carry no closing line feed, and the empty line is kept.
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"first", "two\nparts", "", "last"}));
  }
}

TEST(LogSinkTest, PrefixedSinkWritesTimeProcessAndThreadBeforeEachLine) {
  const auto sink = std::make_shared<PrefixedStderrLogSink>("QVXJyqClient");
  ScopedLogSink scoped(sink);
  ::testing::internal::CaptureStderr();
  // Percent signs must come out as they are: the line is text, not a format.
  osLog("SEVERE\tConfig            \t[a.cpp:1-2] %@%s%n");
  const std::string out = ::testing::internal::GetCapturedStderr();
  // The thread id is read on the thread that logged. The brackets are special in a regular
  // expression, so they are escaped below: "[12:34]" becomes "\[12:34\]".
  const std::string ids = "QVXJyqClient[" + std::to_string(::getpid()) + ":" +
                          std::to_string(machThreadSelf()) + "] ";
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )" +
                                               std::regex_replace(ids, std::regex(R"([\[\]])"),
                                                                  R"(\$&)") +
                                               R"(SEVERE\tConfig {12}\t\[a\.cpp:1-2\] %@%s%n\n)")))
      << out;
}

}  // namespace
}  // namespace platform
