#include "platform/foundation/values/value.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace platform {
namespace {

// A pointer must never turn into a Boolean by accident; C strings are text.
static_assert(!std::is_constructible_v<Value, int*>);
static_assert(!std::is_constructible_v<Value, const void*>);
static_assert(std::is_constructible_v<Value, char*>);

TEST(ValueTest, KindsStayApart) {
  const Value b = true;
  const Value i = 1;
  const Value r = 1.0;
  const Value u = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(b.isBool() && b.isNumber() && !b.isInteger());
  EXPECT_TRUE(i.isInteger() && !i.isUnsigned() && !i.isReal());
  EXPECT_TRUE(r.isReal() && !r.isInteger());
  EXPECT_TRUE(u.isInteger() && u.isUnsigned());
  EXPECT_NE(b, i);
  EXPECT_NE(i, r);
  EXPECT_EQ(Value(1), Value(1u));  // integers compare by value across signedness
  EXPECT_NE(Value(-1), u);
  EXPECT_TRUE(Value().isNone());
  EXPECT_TRUE(Value(nullptr).isNull());
  EXPECT_NE(Value(), Value::null());
  EXPECT_TRUE(Value("x").isString());
  EXPECT_TRUE(Value::data({1, 2}).isData());
  EXPECT_TRUE(Value(Date(5)).isDate());
}

TEST(ValueTest, TypedGettersOnlyAnswerForTheirKind) {
  EXPECT_EQ(Value(true).asBool(), true);
  EXPECT_EQ(Value(1).asBool(), std::nullopt);
  EXPECT_EQ(Value(true).asInt64(), std::nullopt);
  EXPECT_EQ(Value(-5).asInt64(), -5);
  EXPECT_EQ(Value(-5).asUInt64(), std::nullopt);
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).asInt64(), std::nullopt);
  EXPECT_EQ(Value(std::uint64_t{7}).asInt64(), 7);
  EXPECT_EQ(Value(2.5).asDouble(), 2.5);
  EXPECT_EQ(Value(3).asDouble(), 3.0);
  EXPECT_EQ(Value(2.5).asInt64(), std::nullopt);
  EXPECT_EQ(Value("a").asString(), "a");
  EXPECT_EQ(Value(1).asString(), std::nullopt);
  EXPECT_EQ(Value(Date(9)).asDate(), Date(9));
  EXPECT_EQ(Value(1).arrayPtr(), nullptr);
  EXPECT_EQ(Value(1).dictPtr(), nullptr);
}

TEST(ValueTest, ContainersLookupAndCopyOnWrite) {
  Value d = Value::dict({{"a", 1}, {"list", Value::array({1, "two", 3.5})}});
  EXPECT_EQ(d.size(), 2u);
  EXPECT_EQ(d["a"], Value(1));
  EXPECT_EQ(d["list"][1], Value("two"));
  EXPECT_TRUE(d["missing"].isNone());
  EXPECT_TRUE(d["list"][7].isNone());
  EXPECT_TRUE(Value(3)["x"].isNone());

  Value copy = d;
  copy.set("b", true);
  EXPECT_TRUE(copy.remove("a"));
  EXPECT_FALSE(copy.remove("a"));
  EXPECT_EQ(d.size(), 2u) << "a copy changes alone";
  EXPECT_TRUE(d.contains("a"));
  EXPECT_EQ(copy, Value::dict({{"b", true}, {"list", Value::array({1, "two", 3.5})}}));

  Value list;
  list.append(1).append("x");
  EXPECT_EQ(list, Value::array({1, "x"}));
  Value scalar = 3;
  EXPECT_THROW(scalar.set("k", 1), std::logic_error);
}

TEST(ValueTest, CopiesShareStorageSafelyAcrossThreads) {
  const Value shared = Value::dict({{"list", Value::array({1, 2, 3})}, {"name", "n"}});
  std::vector<std::thread> threads;
  std::vector<Value> results(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared, &results, t] {
      Value mine = shared;
      for (int i = 0; i < 200; ++i) {
        Value list = mine["list"];
        list.append(i);
        mine.set("list", list);
        mine.set("thread", t);
      }
      results[static_cast<std::size_t>(t)] = mine;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(shared["list"].size(), 3u);
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(results[static_cast<std::size_t>(t)]["list"].size(), 203u);
    EXPECT_EQ(results[static_cast<std::size_t>(t)]["thread"], Value(t));
  }
}

// Dictionary entries are made on one thread and freed on another, more than a thread keeps for
// reuse, some are freed by a thread's own exit after the entries it kept are gone, and a fresh
// thread copies and grows a dictionary whose entries another thread made.
TEST(ValueTest, DictionaryEntriesMoveBetweenThreadsAndOutliveTheirThread) {
  constexpr int kDicts = 40;
  constexpr int kEntries = 100;
  std::vector<ValueDict> made(kDicts);
  std::thread maker([&made] {
    // Made before the thread's first entry, so destroyed after the entries it kept.
    thread_local ValueDict leftAtExit;
    for (int d = 0; d < kDicts; ++d) {
      for (int i = 0; i < kEntries; ++i) {
        made[static_cast<std::size_t>(d)].emplace("key.number." + std::to_string(i), Value(i));
      }
    }
    // Dropped and made again: the second round takes the entries the first one gave back.
    ValueDict scratch = made.front();
    scratch.clear();
    scratch = made.back();
    leftAtExit = std::move(scratch);
  });
  maker.join();
  ValueDict merged;
  for (auto& dict : made) merged.merge(dict);
  ASSERT_EQ(merged.size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(merged["key.number.42"], Value(42));
  EXPECT_EQ(made[1].size(), static_cast<std::size_t>(kEntries));
  made.clear();
  EXPECT_EQ(merged.at("key.number.99"), Value(99));
  std::thread builder([&merged] {
    ValueDict copy = merged;
    for (int i = 0; i < 2 * kEntries; ++i) {
      copy.insert_or_assign("key.number." + std::to_string(i), Value(-i));
    }
    EXPECT_EQ(copy.size(), static_cast<std::size_t>(2 * kEntries));
    EXPECT_EQ(copy.at("key.number.150"), Value(-150));
  });
  builder.join();
  EXPECT_EQ(merged.at("key.number.7"), Value(7));
}

// Dictionaries built on some threads and dropped on another, as events handed to a queue are: the
// dropping thread gives the entries' blocks back far beyond what it keeps, the building threads
// take them again, and no entry is ever handed out twice (each dictionary reads back intact).
TEST(ValueTest, EntriesBuiltHereAndDroppedThereAreRecycledIntact) {
  constexpr int kBuilders = 3;
  constexpr int kDictsEach = 300;
  constexpr int kEntries = 40;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<int, ValueDict>> handed;
  int buildersDone = 0;
  std::atomic<int> damaged{0};
  const auto intact = [](const ValueDict& dict, int seed) {
    if (dict.size() != static_cast<std::size_t>(kEntries)) return false;
    for (int i = 0; i < kEntries; ++i) {
      const auto found = dict.find("attribute.number." + std::to_string(i));
      if (found == dict.end() || found->second != Value(seed * 1000 + i)) return false;
    }
    return true;
  };
  std::thread dropper([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      ready.wait(lock, [&] { return !handed.empty() || buildersDone == kBuilders; });
      if (handed.empty()) return;
      auto [seed, dict] = std::move(handed.front());
      handed.pop_front();
      lock.unlock();
      if (!intact(dict, seed)) damaged.fetch_add(1);
      dict = ValueDict();
      lock.lock();
    }
  });
  std::vector<std::thread> builders;
  for (int b = 0; b < kBuilders; ++b) {
    builders.emplace_back([&, b] {
      std::vector<ValueDict> kept;  // some stay with the builder while it goes on building
      for (int d = 0; d < kDictsEach; ++d) {
        const int seed = b * kDictsEach + d;
        ValueDict dict;
        for (int i = 0; i < kEntries; ++i) {
          dict.emplace("attribute.number." + std::to_string(i), Value(seed * 1000 + i));
        }
        if (d % 50 == 0) {
          kept.push_back(dict);
          if (!intact(kept.back(), seed)) damaged.fetch_add(1);
        }
        {
          std::lock_guard<std::mutex> lock(mutex);
          handed.emplace_back(seed, std::move(dict));
        }
        ready.notify_one();
      }
      for (std::size_t k = 0; k < kept.size(); ++k) {
        if (!intact(kept[k], b * kDictsEach + static_cast<int>(k) * 50)) damaged.fetch_add(1);
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++buildersDone;
      ready.notify_one();
    });
  }
  for (std::thread& builder : builders) builder.join();
  dropper.join();
  EXPECT_EQ(damaged.load(), 0);
}

TEST(ValueTest, DeeplyNestedValuesGoWithoutDeepRecursion) {
  // 200,000 levels of arrays and dictionaries, shared in part, let go on a 256 KiB thread stack;
  // the last owner of each level releases it.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto body = [](void*) -> void* {
    Value deep = Value::array({});
    Value kept;
    for (int i = 0; i < 200000; ++i) {
      deep = i % 2 == 0 ? Value::array({deep, i}) : Value::dict({{"next", deep}});
      if (i == 100000) kept = deep;
    }
    deep = Value();
    kept.mutableArray().push_back(1);  // the copied-on-write level lets the rest go too
    kept = Value();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, nullptr), 0);
  pthread_join(thread, nullptr);
}

TEST(ValueTest, DescriptionLayout) {
  EXPECT_EQ(Value("plain text").description(), "plain text");
  EXPECT_EQ(Value().description(), "(null)");
  EXPECT_EQ(Value::null().description(), "<null>");
  EXPECT_EQ(Value(true).description(), "1");
  EXPECT_EQ(Value(-42).description(), "-42");
  EXPECT_EQ(Value(std::numeric_limits<std::uint64_t>::max()).description(), "18446744073709551615");
  EXPECT_EQ(Value(1.0).description(), "1");
  EXPECT_EQ(Value(0.1).description(), "0.1");
  EXPECT_EQ(Value::data({0x0a, 0xff}).description(), "<0aff>");
  EXPECT_EQ(Value(Date(0)).description(), "1970-01-01 00:00:00 +0000");
  const Value v = Value::dict(
      {{"b", Value::array({1, "x y", "z"})}, {"a key", "say \"hi\""}, {"c", Value::dict({})}});
  EXPECT_EQ(v.description(), R"({"a key" = "say \"hi\""; b = (1, "x y", z); c = {};})");
}

TEST(ValueTest, Int64ValueTable) {
  struct Case {
    Value in;
    std::optional<std::int64_t> out;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {Value(12.9), 12},
      {Value(-3.7), -3},
      {Value(42), 42},
      {Value(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
      {Value(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
      {Value("12"), std::nullopt},
      {Value(), std::nullopt},
      {Value(true), std::nullopt},
      {Value(std::nan("")), std::nullopt},
      {Value(inf), std::nullopt},
      {Value(9.3e18), std::nullopt},
      {Value(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int64Value(c.in), c.out) << c.in.description();
  }
}

}  // namespace
}  // namespace platform
