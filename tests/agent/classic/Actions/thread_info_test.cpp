#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

#include "platform/kernel/thread_id.h"
#include "tests/agent/classic/action_fixture.h"
#include "tests/support/fresh_process.h"

namespace qvx::testing {
namespace {

class ThreadStacksTest : public ActionTest {
 protected:
  // Runs the block on a second thread and waits for it.
  static void onThreadB(const std::function<void()>& block) { std::thread(block).join(); }

  static QVXAction::Ptr lifecycleAction(const char* name) {
    return QVXAction::enterLifecycleActionWithControllerName(std::string(name), nullptr);
  }

  struct Seen {
    int32_t tag;
    int32_t sequence;
    uint64_t visitor;
    uint32_t session;
  };
  static Seen seen(bool lifecycle) {
    const QVXTagInfo info = QVXThreadInfo::getCurrentTagIdIncludingLifecycle(lifecycle);
    return {info.tagId(), info.sessionSequence(), info.visitorId(), info.sessionId()};
  }
};

TEST_F(ThreadStacksTest, TheInnermostActionOfEachThreadTagsItsWork) {
  // Nothing open: the empty tag with either flag, on both threads.
  for (bool lifecycle : {false, true}) {
    const Seen none = seen(lifecycle);
    EXPECT_EQ(none.tag, 0);
    EXPECT_EQ(none.sequence, -1);
    EXPECT_EQ(none.visitor, 0u);
    EXPECT_EQ(none.session, 0u);
    EXPECT_EQ(QVXThreadInfo::getCurrentActionIncludingLifecycle(lifecycle), nullptr);
  }

  // A lifecycle action alone tags negated, and only when lifecycle actions count.
  auto screen = lifecycleAction("Screen");
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(seen(true).tag, -screen->tagId());
  EXPECT_EQ(seen(false).tag, 0);
  EXPECT_EQ(QVXThreadInfo::getCurrentActionIncludingLifecycle(true), screen);

  // A user action wins over lifecycle actions opened before or after it, and carries its session.
  auto buy = QVXAction::enterActionWithName(std::string("Buy"));
  auto later = lifecycleAction("Later");
  for (bool lifecycle : {false, true}) {
    const Seen user = seen(lifecycle);
    EXPECT_EQ(user.tag, buy->tagId());
    EXPECT_EQ(user.session, 7u);
    EXPECT_EQ(user.visitor, 12345678901234u);
    EXPECT_EQ(user.sequence, 2);
    EXPECT_EQ(QVXThreadInfo::getCurrentActionIncludingLifecycle(lifecycle), buy);
  }

  // Thread B sees nothing of A's stacks; its own user action is its own.
  onThreadB([&] {
    EXPECT_EQ(seen(true).tag, 0);
    auto b = QVXAction::enterActionWithName(std::string("OnB"));
    EXPECT_EQ(seen(false).tag, b->tagId());
    // Removing with A's id takes A's action off A only.
    QVXThreadInfo::removeAction(buy, buy->threadId());
    EXPECT_EQ(seen(false).tag, b->tagId());
    QVXThreadInfo::removeAction(b, b->threadId());
  });
  EXPECT_EQ(seen(false).tag, 0);
  EXPECT_EQ(seen(true).tag, -later->tagId());
}

TEST_F(ThreadStacksTest, AThreadsEntryGoesWithItsLastOpenAction) {
  const auto before = qvx_thread_info_detail::entryCount();
  auto buy = QVXAction::enterActionWithName(std::string("Buy"));
  // Pushed twice, removed once: gone.
  QVXThreadInfo::addAction(buy);
  auto screen = lifecycleAction("Screen");
  EXPECT_EQ(qvx_thread_info_detail::entryCount(), before + 1);
  QVXThreadInfo::removeAction(buy, buy->threadId());
  EXPECT_EQ(QVXThreadInfo::getCurrentActionIncludingLifecycle(true), screen);
  EXPECT_EQ(qvx_thread_info_detail::entryCount(), before + 1);  // the lifecycle action holds it
  ASSERT_EQ(screen->leaveLifecycleActionWithEndTime(std::nullopt), 2);
  EXPECT_EQ(qvx_thread_info_detail::entryCount(), before);
  // Removing what is not there, or from a thread without entry, changes nothing.
  QVXThreadInfo::removeAction(buy, buy->threadId());
  QVXThreadInfo::removeLifecycleAction(screen, 999999);
  EXPECT_EQ(qvx_thread_info_detail::entryCount(), before);
}

TEST_F(ThreadStacksTest, AThreadIdBeyondInt32HasNoStacks) {
  platform::ScopedMachThreadSelf big(2147483648u);
  EXPECT_EQ(QVXThreadInfo::getThreadId(), std::nullopt);
  ASSERT_FALSE(selfMonitoring_->events.empty());
  EXPECT_EQ(selfMonitoring_->events.back().first, "SelfMonitoringErrorThreadIdOverflow");
  EXPECT_EQ(selfMonitoring_->events.back().second,
            "Thread id value is larger than Int32.max: 2147483648i");
  const auto before = qvx_thread_info_detail::entryCount();
  auto buy = QVXAction::enterActionWithName(std::string("Buy"));
  ASSERT_NE(buy, nullptr);
  EXPECT_EQ(buy->threadId(), std::nullopt);
  EXPECT_EQ(qvx_thread_info_detail::entryCount(), before);
  EXPECT_EQ(seen(true).tag, 0);
  EXPECT_EQ(QVXThreadInfo::getCurrentActionIncludingLifecycle(true), nullptr);
}

TEST(SequenceCountersTest, StartAtTheirFirstValuesAndReserveInOneStep) {
  // The counters count for the whole process: their first values are a fresh process's.
  inFreshProcess([] {
    EXPECT_EQ(QVXSequenceNextTag(), 1);
    EXPECT_EQ(QVXSequenceNextLifecycleSequenceNumber(), 2);
    EXPECT_EQ(QVXSequenceIncrementLifecycleSequenceNumber(3), 5);
    EXPECT_EQ(QVXSequenceNextLifecycleSequenceNumber(), 6);
  });
}

TEST(SequenceCountersTest, ConcurrentDrawsAreDistinctAndGapFree) {
  constexpr int kThreads = 8;
  constexpr int kDraws = 2000;
  std::vector<std::vector<int32_t>> tags(kThreads), sequences(kThreads);
  const int32_t firstTag = QVXSequenceNextTag() + 1;
  const int32_t firstSequence = QVXSequenceIncrementLifecycleSequenceNumber(0) + 1;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDraws; ++i) {
        tags[t].push_back(QVXSequenceNextTag());
        sequences[t].push_back(i % 2 ? QVXSequenceNextLifecycleSequenceNumber()
                                     : QVXSequenceIncrementLifecycleSequenceNumber(1));
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto* drawn : {&tags, &sequences}) {
    std::vector<int32_t> all;
    for (const auto& part : *drawn) all.insert(all.end(), part.begin(), part.end());
    std::sort(all.begin(), all.end());
    const int32_t first = drawn == &tags ? firstTag : firstSequence;
    for (std::size_t i = 0; i < all.size(); ++i) {
      ASSERT_EQ(all[i], first + static_cast<int32_t>(i));
    }
  }
}

}  // namespace
}  // namespace qvx::testing
