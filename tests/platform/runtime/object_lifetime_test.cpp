/*
 * Checks who keeps an object alive in the runtime and when it is let go: associated values under
 * each policy, weak references, monitors and key-value observations. The usual pattern is to take
 * a Weak handle, drop the strong ones by reset or by leaving a block, and then see whether the
 * handle has expired. The order in which locals are destroyed therefore matters in these tests.
 * Others run several threads against one shared object and join them before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/foundation/values/format.h"
#include "platform/runtime/runtime.h"
#include "tests/platform/runtime/test_classes.h"

namespace platform::testing {
namespace {

// These serve as association keys by address, so their equal values don't matter. What counts is
// that each is a separate object and that setter and getter pass the same address.
const char kRetained = 0;
const char kAssigned = 0;
const char kCopied = 0;
const char kAtomic = 0;
const char kLateValue = 0;

// An associated value that, as it goes, reads and sets its owner's associations.
class OwnerToucher : public NSObject {
  QVX_OBJECT(OwnerToucher)
 public:
  // Runs when the last strong reference goes, which in the tests is the owner's association being
  // released or replaced. The local `late` is dropped when this body ends, so lateValue stays
  // alive afterwards only if the owner's association holds it.
  ~OwnerToucher() override {
    if (owner == nullptr) return;
    sawRetained = objc_getAssociatedObject(owner, &kRetained) != nullptr;
    auto late = create<NSObject>();
    lateValue = late;
    objc_setAssociatedObject(owner, &kLateValue, late, OBJC_ASSOCIATION_RETAIN);
  }
  // A raw pointer, because a strong reference back to the owner would form a cycle with the
  // association and neither would be released. Null makes the destructor do nothing.
  const Object* owner = nullptr;
  // Starts as true, so on a first run a false value proves that the destructor ran and found
  // kRetained already gone.
  static inline bool sawRetained = true;
  static inline Weak<Object> lateValue;

 protected:
  OwnerToucher() = default;
};

QVX_DEFINE_CLASS(OwnerToucher, "OwnerToucher", NSObject) {
  builder.image("/app/Demo.app/Demo");
}

TEST(AssociatedObjects, ValuesFollowTheirPolicyAndDieWithTheOwner) {
  Weak<Screen> retainedValue;
  Weak<Screen> assignedValue;
  Weak<Object> copiedValue;
  auto assignedKeeper = create<Screen>();
  // The copy method returns a brand-new Screen, so a copied value can be told from a retained one
  // by identity. The unique class name lets the test run again in the same process.
  auto copyable = create<Screen>(
      ClassBuilder<>(uniqueClassName("CopyableScreen"), Screen::staticClass())
          .method("copyWithZone:", [](Object&, const Id&) -> Id { return create<Screen>(); })
          .registerClass());
  {
    auto owner = create<Screen>();
    auto value = create<Screen>();
    retainedValue = value;
    assignedValue = assignedKeeper;
    objc_setAssociatedObject(owner, &kRetained, value, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    objc_setAssociatedObject(owner, &kAssigned, assignedKeeper, OBJC_ASSOCIATION_ASSIGN);
    objc_setAssociatedObject(owner, &kCopied, copyable, OBJC_ASSOCIATION_COPY_NONATOMIC);
    // Drops the test's own strong handle, which leaves the association as the only thing that can
    // keep the value alive.
    value.reset();
    EXPECT_FALSE(retainedValue.expired());  // kept alive by the owner
    // This strong handle lives inside the block, so it is gone before copiedValue is checked below
    // and cannot keep the copy alive by itself.
    Id copy = objc_getAssociatedObject(owner, &kCopied);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, copyable);
    copiedValue = copy;
    EXPECT_EQ(objc_getAssociatedObject(owner, &kAssigned), assignedKeeper);
    EXPECT_EQ(objc_getAssociatedObject(owner, &kAtomic), nullptr);
  }
  EXPECT_TRUE(retainedValue.expired());
  EXPECT_TRUE(copiedValue.expired());
  EXPECT_FALSE(assignedValue.expired());  // assign never owned it

  // An assigned value that goes away reads as null rather than dangling.
  auto owner = create<Screen>();
  {
    auto shortLived = create<Screen>();
    objc_setAssociatedObject(owner, &kAssigned, shortLived, OBJC_ASSOCIATION_ASSIGN);
  }
  EXPECT_EQ(objc_getAssociatedObject(owner, &kAssigned), nullptr);

  // Setting null removes and releases; class objects carry associations too.
  auto value = create<Screen>();
  Weak<Screen> weakValue = value;
  objc_setAssociatedObject(owner, &kRetained, value, OBJC_ASSOCIATION_RETAIN);
  value.reset();
  // The policy argument has no value to act on here; passing null is what removes the entry.
  objc_setAssociatedObject(owner, &kRetained, nullptr, OBJC_ASSOCIATION_RETAIN);
  EXPECT_TRUE(weakValue.expired());
  auto marker = create<NSObject>();
  objc_setAssociatedObject(Screen::staticClass(), &kAtomic, marker, OBJC_ASSOCIATION_RETAIN);
  EXPECT_EQ(objc_getAssociatedObject(Screen::staticClass(), &kAtomic), marker);
  // The class object outlives this test, so the marker has to be removed by hand or it would still
  // be attached for later tests.
  objc_setAssociatedObject(Screen::staticClass(), &kAtomic, nullptr, OBJC_ASSOCIATION_RETAIN);
}

TEST(AssociatedObjects, CycleThroughAWeakBackReferenceIsReleased) {
  static Weak<Object> backSeen;
  Weak<Screen> ownerWatch;
  Weak<Object> logicWatch;
  {
    auto owner = create<Screen>();
    auto logic = create<NSObject>();
    // logic refers back weakly, owner holds logic strongly.
    objc_setAssociatedObject(logic, &kAssigned, owner, OBJC_ASSOCIATION_ASSIGN);
    objc_setAssociatedObject(owner, &kRetained, logic, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    ownerWatch = owner;
    logicWatch = logic;
  }
  // Locals go in reverse order: the `logic` handle first, while the owner still holds that object,
  // then the `owner` handle. That frees the owner, and its association then releases logic. A
  // retaining back reference would have kept both alive.
  EXPECT_TRUE(ownerWatch.expired());
  EXPECT_TRUE(logicWatch.expired());
}

TEST(AssociatedObjects, AValueReleasedWithItsOwnerMayTouchTheOwnersAssociations) {
  Weak<Object> neighbour;
  {
    auto owner = create<Screen>();
    auto toucher = create<OwnerToucher>();
    toucher->owner = owner.get();
    auto other = create<NSObject>();
    neighbour = other;
    // The policy decides ownership, not the key's name: under kAssigned the toucher is held
    // strongly here. The `owner` handle is the last local to go, so both values are released by
    // the owner's own end.
    objc_setAssociatedObject(owner, &kAssigned, toucher, OBJC_ASSOCIATION_RETAIN);
    objc_setAssociatedObject(owner, &kRetained, other, OBJC_ASSOCIATION_RETAIN);
  }
  // The value saw its owner's associations already detached, and what it set there went too.
  EXPECT_FALSE(OwnerToucher::sawRetained);
  EXPECT_TRUE(OwnerToucher::lateValue.expired());
  EXPECT_TRUE(neighbour.expired());
}

// Several keys set in one step: set, replaced and removed in order, and a replaced value is let
// go outside the owner's lock (it may set the owner's associations as it goes).
TEST(AssociatedObjects, SeveralKeysSetInOneStep) {
  auto owner = create<Screen>();
  auto toucher = create<OwnerToucher>();
  toucher->owner = owner.get();
  auto first = create<NSObject>();
  auto second = create<NSObject>();
  // The entries share one policy and apply in order, so kRetained ends up with `second` rather
  // than `first`. The null entry for kCopied removes a key that was never set, which is allowed.
  rt::setAssociatedObjects(owner.get(),
                           std::vector<rt::AssociatedValue>{{&kRetained, first},
                                                            {&kAtomic, toucher},
                                                            {&kRetained, second},
                                                            {&kCopied, nullptr}},
                           OBJC_ASSOCIATION_RETAIN);
  EXPECT_EQ(objc_getAssociatedObject(owner, &kRetained), second);
  EXPECT_EQ(objc_getAssociatedObject(owner, &kAtomic), toucher);
  Weak<Object> replaced;
  replaced = toucher;
  // The association under kAtomic is now the toucher's last strong reference. Replacing it in the
  // next call runs the destructor inside that call, and the destructor goes back into the same
  // owner's associations.
  toucher.reset();
  const std::vector<rt::AssociatedValue> changes{{&kAtomic, first}, {&kRetained, nullptr}};
  rt::setAssociatedObjects(owner.get(), changes, OBJC_ASSOCIATION_RETAIN);
  EXPECT_TRUE(replaced.expired());
  EXPECT_EQ(objc_getAssociatedObject(owner, &kAtomic), first);
  EXPECT_EQ(objc_getAssociatedObject(owner, &kRetained), nullptr);
  EXPECT_NE(objc_getAssociatedObject(owner, &kLateValue), nullptr);  // set by the released value
}

TEST(AssociatedObjects, ConcurrentSettersAndReadersAreSafe) {
  auto owner = create<Screen>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&owner, t] {
      for (int i = 0; i < 500; ++i) {
        // Threads 0 and 2 replace the value while 1 and 3 read it. A reader may see null before
        // the first store; a value it does get is held by `v`, so a replacement meanwhile cannot
        // free it before the isa check.
        if (t % 2 == 0) {
          objc_setAssociatedObject(owner, &kAtomic, create<NSObject>(), OBJC_ASSOCIATION_RETAIN);
        } else {
          Id v = objc_getAssociatedObject(owner, &kAtomic);
          if (v) {
            EXPECT_EQ(v->isa(), NSObject::staticClass());
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST(Monitors, SynchronizedIsRecursiveAndExcludesOtherThreads) {
  auto object = create<Screen>();
  // A plain int, so 4 threads with 1000 increments each add up to 4000 dependably only if the
  // monitor keeps the other threads out.
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        Synchronized outer(object);
        synchronized(object.get(), [&] { ++counter; });  // re-entered on the same thread
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
  Synchronized none(Id{});  // a null object synchronises nothing
}

TEST(KeyValueObserving, ReportsEverySetWithOldAndNewUntilInvalidated) {
  auto cell = create<Screen>();
  std::vector<std::pair<bool, bool>> changes;
  auto observation = observeValue(
      cell, "selected", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld,
      [&](const Id& object, const KeyValueChange& change) {
        EXPECT_EQ(object, cell);
        changes.emplace_back(change.oldAs<bool>().value(), change.newAs<bool>().value());
      });
  // This observer asks for the new value only, so its change carries no old value even though the
  // calls below pass one.
  auto newOnly = observeValue(
      cell, "selected", NSKeyValueObservingOptionNew,
      [&](const Id&, const KeyValueChange& change) { EXPECT_FALSE(change.oldValue.has_value()); });
  // The changes are announced by hand with explicit old and new values; Screen declares no
  // `selected` property of its own.
  didChangeValueForKey(*cell, "selected", false, true);
  didChangeValueForKey(*cell, "selected", true, true);  // same value: still reported
  didChangeValueForKey(*cell, "highlighted", false, true);
  observation->invalidate();
  didChangeValueForKey(*cell, "selected", true, false);
  // Two pairs remain of the four calls so far: "highlighted" is another key, and the last call
  // came after invalidate().
  EXPECT_EQ(changes, (std::vector<std::pair<bool, bool>>{{false, true}, {true, true}}));
  newOnly.reset();  // ends with its owner
  didChangeValueForKey(*cell, "selected", false, true);
}

TEST(WeakReferences, ClearWhenTheObjectGoes) {
  Weak<Screen> weak;
  {
    auto screen = create<Screen>();
    weak = screen;
    EXPECT_EQ(weak.lock(), screen);
  }
  EXPECT_EQ(weak.lock(), nullptr);
}

TEST(WeakReferences, StoresAndReadsFromSeveralThreadsAreSafe) {
  Weak<Screen> shared;
  auto keeper = create<Screen>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&shared, &keeper, t] {
      for (int i = 0; i < 2000; ++i) {
        // The thread number shifts the starting case so that different operations overlap: at i =
        // 0, threads 0 to 5 take cases 0, 1, 2, 3, 0 and 1.
        switch ((t + i) % 4) {
          case 0:
            shared = create<Screen>();  // gone again at once
            break;
          case 1:
            shared = keeper;
            break;
          case 2:
            // lock() gives a strong handle or null in one step, so the screen cannot go away
            // between the test and its use.
            if (auto screen = shared.lock()) {
              EXPECT_EQ(screen->isa(), Screen::staticClass());
            }
            break;
          default: {
            Weak<Screen> copy = shared;
            copy.reset();
            shared.expired();
            shared = copy.lock();  // null
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Which store came last in the race is unknown, so a known value is stored from this single
  // thread before the check.
  shared = keeper;
  EXPECT_EQ(shared.get(), keeper);
}

TEST(Formatting, ObjectsPrintThroughTheirDescription) {
  auto screen = create<Screen>();
  EXPECT_EQ(format("%@", screen), screen->description());
  EXPECT_EQ(format("%@", std::shared_ptr<Screen>()), "(null)");
}

}  // namespace
}  // namespace platform::testing
