/*
 * Checks how a selector-based observer is reached through a NotificationCenter: which posts
 * arrive, when delivery stops, and how a handler without a parameter is called. The observer
 * classes are built at run time with ClassBuilder, and their handlers write to static state that
 * the tests read back. That state outlives a test body, so each test resets it before it posts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/system/notification_center.h"
#include "platform/runtime/runtime.h"

namespace platform::testing {
namespace {

using namespace platform::selector_literals;

std::vector<std::string>& received() {
  static std::vector<std::string> log;
  return log;
}

Class* observerClass() {
  // The function-local static registers the class on the first call; later calls return the same
  // Class pointer instead of registering the name again.
  static Class* const cls =
      ClassBuilder<>("Test.NotificationObserver", NSObject::staticClass())
          .method("handle:",
                  [](Object&, const Notification& n) {
                    received().push_back(n.name + ":" + n.userInfo["k"].description());
                  })
          .registerClass();
  return cls;
}

TEST(NotificationObservingTest, SelectorObserverIsSentTheNotificationUntilRemovedOrGone) {
  received().clear();
  NotificationCenter center;
  Id observer = create<NSObject>(observerClass());
  addObserver(center, observer, "handle:"_sel, "Ping");

  center.postNotificationName("Ping", nullptr, Value::dict({{"k", 1}}));
  center.postNotificationName("Other");
  removeObserver(center, observer);
  center.postNotificationName("Ping", nullptr, Value::dict({{"k", 2}}));
  // One entry covers two cases: "Other" does not match the observed name, and the post with k = 2
  // came after the removal.
  EXPECT_EQ(received(), std::vector<std::string>{"Ping:1"});

  // An observer that goes away without removing itself is not messaged (it is not retained).
  addObserver(center, observer, "handle:"_sel, "Ping");
  observer.reset();
  center.postNotificationName("Ping", nullptr, Value::dict({{"k", 3}}));
  EXPECT_EQ(received(), std::vector<std::string>{"Ping:1"});
}

TEST(NotificationObservingTest, SelectorWithoutArgumentIsSentWithoutTheNotification) {
  static int calls = 0;
  static Class* const cls = ClassBuilder<>("Test.BareNotificationObserver", NSObject::staticClass())
                                .method("ping", [](Object&) { ++calls; })
                                .registerClass();
  calls = 0;
  NotificationCenter center;
  Id observer = create<NSObject>(cls);
  addObserver(center, observer, "ping"_sel, "Ping");
  center.postNotificationName("Ping");
  center.postNotificationName("Ping");
  // One registration serves repeated posts, so two posts give two calls.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace platform::testing
