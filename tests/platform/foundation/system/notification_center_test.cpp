/*
 * Checks which blocks a notification center calls, in what order and on which thread. The tests
 * register blocks, post, and compare what the blocks wrote into local variables. Delivery happens
 * inside the post call, so a result can be read on the next line without waiting. An observer is
 * known only by its address, which is why plain local ints serve as observers. The first four
 * tests each use a center of their own, while the threaded one uses the shared default center and
 * has to clean up after itself.
 */
#include "platform/foundation/system/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/system/application_notifications.h"

namespace platform {
namespace {

TEST(NotificationCenterTest, DeliversSynchronouslyInOrderWithFilters) {
  NotificationCenter center;
  std::vector<std::string> calls;
  int a = 0, b = 0;
  auto sender = std::make_shared<int>(7);
  center.addObserver(&a, UIApplicationDidBecomeActiveNotification,
                     [&](const Notification& n) { calls.push_back("a:" + n.name); });
  // No observer address is passed here, so the returned token is the only handle for removing this
  // block later.
  auto token = center.addObserverForName(
      "", [&](const Notification& n) { calls.push_back("all:" + n.name); });
  // The last argument limits this block to posts of that one object. The post with status 2
  // carries a different int and passes it by, so only status 3 is recorded, as "b:3".
  center.addObserver(
      &b, "QVXAgentStartupCompletedNotification",
      [&](const Notification& n) {
        EXPECT_EQ(n.object, sender);
        calls.push_back("b:" + std::to_string(n.userInfo["status"].asInt64().value_or(0)));
      },
      sender.get());

  center.postNotificationName(UIApplicationDidBecomeActiveNotification);
  center.postNotificationName("QVXAgentStartupCompletedNotification", std::make_shared<int>(1),
                              Value::dict({{"status", 2}}));
  center.postNotificationName("QVXAgentStartupCompletedNotification", sender,
                              Value::dict({{"status", 3}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"a:UIApplicationDidBecomeActiveNotification",
                                             "all:UIApplicationDidBecomeActiveNotification",
                                             "all:QVXAgentStartupCompletedNotification",
                                             "all:QVXAgentStartupCompletedNotification", "b:3"}));

  calls.clear();
  center.removeObserver(token);
  // Removal by name must match the registered name. This call matches nothing of b's, so the next
  // post still reaches it. That post has no userInfo, hence the status falls back to 0 and gives
  // "b:0".
  center.removeObserver(&b, "OtherName");
  center.postNotificationName("QVXAgentStartupCompletedNotification", sender);
  center.removeObserver(&b, "QVXAgentStartupCompletedNotification");
  center.postNotificationName("QVXAgentStartupCompletedNotification", sender);
  EXPECT_EQ(calls, std::vector<std::string>{"b:0"});
}

TEST(NotificationCenterTest, AnObjectIsHandedBackOnlyAsTheTypeItWasPostedAs) {
  NotificationCenter center;
  std::shared_ptr<std::string> seen;
  int observer = 0;
  center.addObserver(&observer, "N",
                     [&](const Notification& n) { seen = n.objectAs<std::string>(); });
  const auto text = std::make_shared<std::string>("record");
  struct Case {
    const char* name;
    std::function<void()> post;
    bool handedBack;
  };
  // The object comes back only if the post call itself saw its static type. Casting to void or
  // filling in a Notification by hand keeps the same pointer but loses the type, so objectAs
  // yields null.
  const Case cases[] = {
      {"posted as the type", [&] { center.postNotificationName("N", text); }, true},
      {"another type", [&] { center.postNotificationName("N", std::make_shared<int>(7)); }, false},
      {"no type given",
       [&] { center.postNotificationName("N", std::static_pointer_cast<void>(text)); }, false},
      {"a notification made by hand",
       [&] {
         center.post(Notification{"N", text, {}});
       },
       false},
      {"no object", [&] { center.postNotificationName("N"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so the text from the first row cannot pass for the
    // result of a later one.
    seen = nullptr;
    c.post();
    // Shared pointers compare by address, so this asks for the very object that was posted, not
    // for an equal string.
    EXPECT_EQ(seen, c.handedBack ? text : nullptr);
  }
}

TEST(NotificationCenterTest, RemoveObserverEndsEveryRegistration) {
  NotificationCenter center;
  int observer = 0;
  int calls = 0;
  for (const char* name : {UIApplicationWillEnterForegroundNotification,
                           UIApplicationDidEnterBackgroundNotification}) {
    // One address is registered under two names; the removal below gives no name and must end
    // both.
    center.addObserver(&observer, name, [&](const Notification&) { ++calls; });
  }
  center.postNotificationName(UIApplicationDidEnterBackgroundNotification);
  center.removeObserver(&observer);
  center.postNotificationName(UIApplicationDidEnterBackgroundNotification);
  center.postNotificationName(UIApplicationWillEnterForegroundNotification);
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, ChangesDuringDelivery) {
  NotificationCenter center;
  int first = 0, second = 0, third = 0, late = 0;
  std::vector<std::string> calls;
  // The observer list changes while it is being walked. A removal counts at once, so third is
  // skipped in this same post, but an addition waits for the next post, where late comes after
  // second.
  center.addObserver(&first, "N", [&](const Notification&) {
    calls.push_back("first");
    center.removeObserver(&first);  // itself
    center.removeObserver(&third);  // one that has not been called yet
    center.addObserver(&late, "N", [&](const Notification&) { calls.push_back("late"); });
  });
  center.addObserver(&second, "N", [&](const Notification&) { calls.push_back("second"); });
  center.addObserver(&third, "N", [&](const Notification&) { calls.push_back("third"); });
  center.postNotificationName("N");
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  calls.clear();
  center.postNotificationName("N");
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "late"}));
}

TEST(NotificationCenterTest, PostsFromSeveralThreadsRunOnThePostingThread) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  std::atomic<int> delivered{0};
  std::atomic<int> wrongThread{0};
  // Each thread has its own copy, and the block reads the copy of whichever thread runs it.
  // Delivery on another thread would find a different number than the marker in the post.
  thread_local int postingMarker = 0;
  int observer = 0;
  center.addObserver(&observer, "Threaded", [&](const Notification& n) {
    if (postingMarker != *n.userInfo["marker"].asInt64()) ++wrongThread;
    ++delivered;
  });
  std::vector<std::thread> threads;
  for (int t = 1; t <= 4; ++t) {
    threads.emplace_back([&center, t] {
      postingMarker = t;
      // The address lies on this thread's stack, so each thread adds and removes only its own
      // registration while the others are posting.
      int churn = 0;
      for (int i = 0; i < 100; ++i) {
        center.addObserver(&churn, "Threaded", [](const Notification&) {});
        center.postNotificationName("Threaded", nullptr, Value::dict({{"marker", t}}));
        center.removeObserver(&churn);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The default center outlives this test, and the block refers to locals of the test. It has to
  // be removed before they go out of scope, and after the join, when no post is running.
  center.removeObserver(&observer);
  // Four threads with 100 posts each make 400 deliveries; adding and removing the churn blocks
  // must neither lose nor repeat one.
  EXPECT_EQ(delivered.load(), 400);
  EXPECT_EQ(wrongThread.load(), 0);
}

}  // namespace
}  // namespace platform
