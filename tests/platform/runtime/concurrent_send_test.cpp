#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.h"
#include "tests/platform/runtime/test_classes.h"

namespace platform::testing {
namespace {

using namespace platform::selector_literals;

// Threads keep sending while another thread installs hooks (exchange) and adds methods (which
// flushes caches). Every send must see either the old or the new state, never a mix: a hooked
// send reaching its own hook again would recurse, a torn cache would crash or answer wrongly.
TEST(ConcurrentSend, SendsStayConsistentWhileMethodsAreExchangedAndAdded) {
  constexpr int kClasses = 40;
  Class* base = ClassBuilder<>(uniqueClassName("ConcurrentBase"), NSObject::staticClass())
                    .method("value", [](Object&) { return 1L; })
                    .registerClass();
  std::vector<Class*> classes;
  std::vector<Id> objects;
  for (int i = 0; i < kClasses; ++i) {
    Class* cls =
        ClassBuilder<>(uniqueClassName("ConcurrentChild" + std::to_string(i)), base)
            .method("value", [](Object&) { return 1L; })
            .method("value_hook",
                    [](Object& self) { return 100 + msgSend<long>(&self, "value_hook"_sel); })
            .registerClass();
    classes.push_back(cls);
    objects.push_back(create<NSObject>(cls));
  }

  std::atomic<bool> writerDone{false};
  std::atomic<int> bad{0};
  std::atomic<long> sends{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      bool lastPass = false;
      while (!lastPass) {
        lastPass = writerDone.load();
        for (int i = 0; i < kClasses; ++i) {
          const Id& obj = objects[(i + r) % kClasses];
          long v = msgSend<long>(obj, "value"_sel);
          if (v != 1 && v != 101) bad++;
          if (!obj->respondsToSelector("value"_sel)) bad++;
          sends++;
        }
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < kClasses; ++i) {
      Class* cls = classes[i];
      ASSERT_TRUE(method_exchangeImplementations(class_getInstanceMethod(cls, "value"_sel),
                                                 class_getInstanceMethod(cls, "value_hook"_sel)));
      // Additions on the base flush the caches of every subclass.
      ASSERT_TRUE(class_addMethod(base, Sel::named("extra" + std::to_string(i)),
                                  makeImp([](Object&) {}), "v16@0:8"));
    }
    writerDone = true;
  });
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(sends, 0);
  for (const Id& obj : objects) EXPECT_EQ(msgSend<long>(obj, "value"_sel), 101);
  EXPECT_TRUE(objects[0]->respondsToSelector(Sel::named("extra7")));
}

// Threads fill one class's cache at once, growing it while the others probe it: every send answers
// its own method, and a replaced method answers anew from the next send on.
TEST(ConcurrentSend, ACacheGrowingUnderConcurrentSendsAnswersEachSelector) {
  constexpr long kMethods = 64;
  ClassBuilder<> builder(uniqueClassName("ConcurrentWide"), NSObject::staticClass());
  std::vector<Sel> selectors;
  for (long i = 0; i < kMethods; ++i) {
    selectors.push_back(Sel::named("wide" + std::to_string(i)));
    builder.method(selectors.back().name(), [i](Object&) { return i; });
  }
  Class* cls = builder.registerClass();
  const Id obj = create<NSObject>(cls);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (long t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (long pass = 0; pass < 3; ++pass) {
        for (long k = 0; k < kMethods; ++k) {
          const long i = (k * (2 * t + 1) + pass) % kMethods;  // each thread in its own order
          if (msgSend<long>(obj, selectors[i]) != i) wrong++;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);

  class_replaceMethod(cls, selectors[5], makeImp([](Object&) { return -5L; }), "q16@0:8");
  EXPECT_EQ(msgSend<long>(obj, selectors[5]), -5);
  EXPECT_EQ(msgSend<long>(obj, selectors[6]), 6);
  EXPECT_FALSE(obj->respondsToSelector(Sel::named("wideMissing")));
}

// Many threads send the first message to a class at once: +initialize runs exactly once and
// every sender waits for it.
TEST(ConcurrentSend, InitializeRunsOnceWhenManyThreadsStartTogether) {
  static std::atomic<int> initializations;
  static std::atomic<bool> initialized;
  initializations = 0;
  initialized = false;
  Class* cls = ClassBuilder<>(uniqueClassName("ConcurrentInit"), NSObject::staticClass())
                   .initialize([](Class*) {
                     initializations++;
                     initialized = true;
                   })
                   .method("ready", [](Object&) { return initialized.load(); })
                   .registerClass();
  std::vector<Id> objects;
  for (int i = 0; i < 8; ++i) objects.push_back(cls->allocInstance());
  std::atomic<int> notReady{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (!msgSend<bool>(objects[i], "ready"_sel)) notReady++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(initializations, 1);
  EXPECT_EQ(notReady, 0);
}

}  // namespace
}  // namespace platform::testing
