#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/runtime/ns_map_table.h"
#include "platform/runtime/runtime.h"

namespace platform::testing {
namespace {

const char kMapTableHeldKey = 0;

std::shared_ptr<NSMapTable> weakToStrongTable() {
  return NSMapTable::mapTableWithKeyOptions(NSPointerFunctionsWeakMemory,
                                            NSPointerFunctionsStrongMemory);
}

TEST(NSMapTableTest, SetGetReplaceAndRemove) {
  auto table = weakToStrongTable();
  Id key1 = create<NSObject>();
  Id key2 = create<NSObject>();
  Weak<Object> first;
  {
    Id value = create<NSObject>();
    first = value;
    table->setObject(value, key1);
  }
  Id second = create<NSObject>();
  table->setObject(second, key2);
  ASSERT_FALSE(first.expired());  // the table holds its values
  EXPECT_EQ(table->objectForKey(key1), first.lock());
  EXPECT_EQ(table->objectForKey(key2), second);
  EXPECT_EQ(table->count(), 2u);
  EXPECT_EQ(table->objectForKey(create<NSObject>()), nullptr);

  // Replacing releases the earlier value and keeps one entry.
  Id third = create<NSObject>();
  Weak<Object> thirdWatch = third;
  table->setObject(third, key1);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(table->objectForKey(key1), third);
  EXPECT_EQ(table->count(), 2u);

  // Removing releases the value; the other key keeps its entry.
  third.reset();
  table->removeObjectForKey(key1);
  EXPECT_TRUE(thirdWatch.expired());
  EXPECT_EQ(table->objectForKey(key1), nullptr);
  EXPECT_EQ(table->objectForKey(key2), second);
  EXPECT_EQ(table->count(), 1u);
  table->removeObjectForKey(key1);  // no entry: nothing happens
  EXPECT_EQ(table->count(), 1u);

  // A removed key can come back.
  table->setObject(second, key1);
  EXPECT_EQ(table->objectForKey(key1), second);

  // Null keys change nothing; a null object removes the entry.
  table->setObject(second, nullptr);
  table->removeObjectForKey(nullptr);
  EXPECT_EQ(table->objectForKey(nullptr), nullptr);
  EXPECT_EQ(table->count(), 2u);
  table->setObject(nullptr, key2);
  EXPECT_EQ(table->objectForKey(key2), nullptr);
  EXPECT_EQ(table->count(), 1u);
}

TEST(NSMapTableTest, AnEntryGoesWithItsKeyAndReleasesItsValue) {
  auto table = weakToStrongTable();
  auto other = NSMapTable::weakToStrongObjectsMapTable();
  Id key1 = create<NSObject>();
  Id key2 = create<NSObject>();
  Weak<Object> key1Watch = key1;
  Weak<Object> value1;
  Weak<Object> otherValue;
  {
    Id value = create<NSObject>();
    value1 = value;
    table->setObject(value, key1);
    table->setObject(value, key1);  // set twice: one watcher on the key is enough
    Id second = create<NSObject>();
    otherValue = second;
    other->setObject(second, key1);  // the same key in a second table
  }
  Id value2 = create<NSObject>();
  table->setObject(value2, key2);

  key1.reset();
  EXPECT_TRUE(key1Watch.expired());  // the table never kept its key
  // The values are released as the key goes, before anything reads the tables.
  EXPECT_TRUE(value1.expired());
  EXPECT_TRUE(otherValue.expired());
  EXPECT_EQ(table->count(), 1u);
  EXPECT_EQ(other->count(), 0u);
  EXPECT_EQ(table->objectForKey(key2), value2);

  // A key that outlives its table: the value goes with the table, the key dies later unharmed.
  Weak<Object> value2Watch = value2;
  value2.reset();
  table.reset();
  EXPECT_TRUE(value2Watch.expired());
  key2.reset();
}

// A value released by the table may free another key of the same table (here through an
// association): its entry goes too, with no deadlock, whether the first entry was removed or its
// key died.
TEST(NSMapTableTest, ReleasingAValueMayFreeOtherKeysOfTheTable) {
  for (bool byRemoval : {true, false}) {
    SCOPED_TRACE(byRemoval ? "removed" : "key freed");
    auto table = weakToStrongTable();
    Id key1 = create<NSObject>();
    Weak<Object> value2Watch;
    {
      Id key2 = create<NSObject>();
      Id value1 = create<NSObject>();
      objc_setAssociatedObject(value1, &kMapTableHeldKey, key2, OBJC_ASSOCIATION_RETAIN);
      Id value2 = create<NSObject>();
      value2Watch = value2;
      table->setObject(value1, key1);
      table->setObject(value2, key2);
    }
    ASSERT_EQ(table->count(), 2u);
    if (byRemoval) {
      table->removeObjectForKey(key1);
    } else {
      key1.reset();
    }
    EXPECT_TRUE(value2Watch.expired());
    EXPECT_EQ(table->count(), 0u);
  }
}

// Keys die on one thread while another reads the table and a third keeps setting and removing.
TEST(NSMapTableTest, KeysDieOnOneThreadWhileOthersUseTheTable) {
  constexpr int kKeys = 300;
  auto table = weakToStrongTable();
  Id steadyKey = create<NSObject>();
  Id steadyValue = create<NSObject>();
  table->setObject(steadyValue, steadyKey);
  std::vector<Id> keys;
  std::vector<Weak<Object>> values;
  for (int i = 0; i < kKeys; ++i) {
    keys.push_back(create<NSObject>());
    Id value = create<NSObject>();
    values.emplace_back(value);
    table->setObject(value, keys.back());
  }

  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    bool lastPass = false;
    while (!lastPass) {
      lastPass = done.load();
      if (table->objectForKey(steadyKey) != steadyValue) wrong++;
      if (table->count() < 1) wrong++;
    }
  });
  std::thread writer([&] {
    Id churnKey = create<NSObject>();
    for (int i = 0; i < kKeys; ++i) {
      table->setObject(create<NSObject>(), churnKey);
      Id fresh = create<NSObject>();
      table->setObject(create<NSObject>(), fresh);  // dies at the end of this round
      table->removeObjectForKey(churnKey);
    }
  });
  std::thread killer([&, dying = std::move(keys)]() mutable {
    for (auto& key : dying) key.reset();
  });
  killer.join();
  writer.join();
  done = true;
  reader.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(table->count(), 1u);
  for (const auto& value : values) EXPECT_TRUE(value.expired());
}

TEST(NSMapTableTest, OnlyWeakKeysWithStrongValuesAreSupported) {
  EXPECT_THROW(NSMapTable::mapTableWithKeyOptions(NSPointerFunctionsStrongMemory,
                                                  NSPointerFunctionsStrongMemory),
               NSException);
  EXPECT_THROW(NSMapTable::mapTableWithKeyOptions(NSPointerFunctionsWeakMemory,
                                                  NSPointerFunctionsWeakMemory),
               NSException);
}

}  // namespace
}  // namespace platform::testing
