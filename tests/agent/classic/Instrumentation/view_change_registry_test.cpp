/*
 * Checks two small containers that notify or refer to objects they may lose at any time. The first
 * test follows one shared listener registry through adding, notifying, removing and resetting; the
 * second compacts a weak pointer list and removes entries from it. Both pin down how duplicates,
 * null and vanished entries are treated.
 */
#include <gtest/gtest.h>

#include "agent/classic/Quorvane/Instrumentation/qvx_on_change_events_observer.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_pointer_array.h"
#include "platform/runtime/exception.h"
#include "platform/runtime/runtime.h"

namespace qvx {
namespace {

class RecordingListener : public QVXOnChangeEventsListener {
 public:
  void viewDidChange(int32_t viewType, const platform::CGRect& frame) override {
    calls.emplace_back(viewType, frame.size.width);
    // Runs after the call is recorded, so a listener that removes itself here has still counted
    // the notification.
    if (onCall) onCall();
  }
  std::vector<std::pair<int32_t, double>> calls;
  std::function<void()> onCall;
};

TEST(ViewChangeRegistryTest, OneSharedRegistryNotifiesInOrderAndRemovesEveryEntry) {
  auto registry = QVXOnChangeEventsObserver::sharedInstance();
  auto a = std::make_shared<RecordingListener>();
  auto b = std::make_shared<RecordingListener>();
  registry->addListener(a);
  registry->addListener(nullptr);
  EXPECT_EQ(QVXOnChangeEventsObserver::sharedInstance(), registry);
  registry->addListener(b);
  registry->addListener(a);
  // Null was ignored and the repeated listener was not merged: the entries are a, b, a.
  EXPECT_EQ(registry->getListeners().size(), 3u);
  registry->notifyListeners(4, platform::CGRect{{0, 0}, {320, 480}});
  // Two entries mean two calls per notification for a, while b gets one.
  EXPECT_EQ(a->calls.size(), 2u);
  EXPECT_EQ(b->calls, (std::vector<std::pair<int32_t, double>>{{4, 320.0}}));

  // One removal takes out both entries of a, so its count stays at 2 while b's rises to 2.
  registry->removeListener(a);
  registry->notifyListeners(5, platform::CGRect{});
  EXPECT_EQ(a->calls.size(), 2u);
  EXPECT_EQ(b->calls.size(), 2u);

  // A listener that removes itself while it is notified.
  b->onCall = [registry, weak = std::weak_ptr<RecordingListener>(b)] {
    // The weak pointer avoids a cycle in which b would own a callback that owns b.
    registry->removeListener(weak.lock());
  };
  registry->notifyListeners(6, platform::CGRect{});
  EXPECT_TRUE(registry->getListeners().empty());
  registry->addListener(a);
  registry->resetListeners();
  EXPECT_TRUE(registry->getListeners().empty());
}

TEST(WeakListTest, FreedEntriesAreCompactedAndRemovalTakesTheFirstIdenticalEntry) {
  auto list = platform::NSPointerArray::weakObjectsPointerArray();
  auto a = platform::create<platform::NSObject>();
  auto b = platform::create<platform::NSObject>();
  auto c = platform::create<platform::NSObject>();
  {
    auto gone1 = platform::create<platform::NSObject>();
    auto gone2 = platform::create<platform::NSObject>();
    // The temporary vector holds strong references until the loop ends; the closing scope then
    // frees gone1 and gone2.
    for (const platform::Id& o : std::vector<platform::Id>{a, gone1, b, gone2, c}) {
      list->addPointer(o);
    }
  }
  // Freed entries read as null but keep their places, so the count is still five until the list is
  // compacted.
  EXPECT_EQ(list->count(), 5u);
  EXPECT_EQ(list->pointerAtIndex(1), nullptr);
  EXPECT_EQ(qvx_removeNils(*list), 2u);
  ASSERT_EQ(list->count(), 3u);
  EXPECT_EQ(list->pointerAtIndex(0), a);
  EXPECT_EQ(list->pointerAtIndex(1), b);
  EXPECT_EQ(list->pointerAtIndex(2), c);

  list->addPointer(a);
  // From a, b, c, a the first a goes, leaving b, c, a; the one at index 2 is the entry added last.
  EXPECT_TRUE(qvx_remove(*list, a));
  ASSERT_EQ(list->count(), 3u);
  EXPECT_EQ(list->pointerAtIndex(2), a);
  EXPECT_FALSE(qvx_remove(*list, platform::create<platform::NSObject>()));
  EXPECT_FALSE(qvx_remove(*list, nullptr));
  EXPECT_THROW(list->pointerAtIndex(3), platform::NSException);
}

}  // namespace
}  // namespace qvx
