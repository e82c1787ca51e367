/*
 * Exercises a container that keeps one instance per type, through a registry private to these
 * tests. A request names a type and passes a factory, which should run only when no usable
 * instance is stored; registerInstance puts one in place directly. The tests count factory runs
 * and compare pointers to tell a stored instance from a fresh one. The registry lives as long as
 * the process and nothing here empties it, so a test that stores instances needs types that no
 * other test stores.
 */
#include "agent/ios-core/Assembly/singleton_scope_container.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"

namespace qvx {

// A registry of its own for these tests, made the way a second framework makes its registry.
struct RegistryTestTag {};
using TestContainer = BasicSingletonScopeContainer<RegistryTestTag>;

// This specialization has to stay ahead of the first use of TestContainer. Specializing a member
// after it has been implicitly instantiated makes the program ill-formed.
template <>
ScopeContainer& BasicSingletonScopeContainer<RegistryTestTag>::container() {
  // A local static is initialized once even if several threads arrive together. The registry is
  // never deleted, so stored instances are not destroyed during static destruction at exit.
  static ScopeContainer* const registry = new ScopeContainer();
  return *registry;
}

namespace registry_test {

struct UINavigationControllerEvent {};
template <class Event>
struct EventPublisher {};

struct Widget {
  int value = 0;
};
struct Shared {};
struct Engine {};
struct Car {
  std::shared_ptr<Engine> engine;
  std::shared_ptr<Shared> shared;
};
struct Garage {
  std::shared_ptr<Car> car;
  std::shared_ptr<Shared> shared;
};
struct Settings {
  int limit = 0;
};
struct Idle {};
struct Contended {};
struct OnlyHere {};
struct Replaced {
  int value = 0;
};
struct Referenced {
  int value = 0;
};

}  // namespace registry_test

namespace {

using namespace registry_test;

struct Unnamed {};

TEST(SingletonScopeContainerTest, KeysArePlainTypeNames) {
  EXPECT_EQ(plainTypeName<LoggerProtocol>(), "LoggerProtocol");
  EXPECT_EQ(plainTypeName<Widget>(), "Widget");
  // The qualifier has to go from the template and from its argument alike, so no "registry_test::"
  // may remain inside the angle brackets.
  EXPECT_EQ(
      plainTypeName<registry_test::EventPublisher<registry_test::UINavigationControllerEvent>>(),
      "EventPublisher<UINavigationControllerEvent>");
  // Unnamed sits in the anonymous namespace, whose compiler-made qualifier must not reach the key
  // either.
  EXPECT_EQ(plainTypeName<Unnamed>(), "Unnamed");
}

TEST(SingletonScopeContainerTest, ManyThreadsGetOneObjectAndTheFactoryRunsOnce) {
  constexpr int kThreads = 16;
  std::atomic<int> factoryRuns{0};
  std::vector<std::shared_ptr<Contended>> results(kThreads);
  // No thread passes the latch until all sixteen have arrived, so the requests overlap instead of
  // running one after another.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes only its own element of a vector sized beforehand, so the results need
      // no lock; the joins make them visible to the checks.
      results[static_cast<std::size_t>(i)] = TestContainer::getOrRegister<Contended>([&] {
        ++factoryRuns;
        // Give the other threads time to queue up behind this request.
        for (int spin = 0; spin < 1000; ++spin) std::this_thread::yield();
        return std::make_shared<Contended>();
      });
    });
  }
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(factoryRuns.load(), 1);
  ASSERT_NE(results[0], nullptr);
  for (const auto& result : results) EXPECT_EQ(result, results[0]);
}

TEST(SingletonScopeContainerTest, NestedFactoriesCreateTheirDependenciesOnce) {
  int engines = 0, shareds = 0, cars = 0, garages = 0;
  auto shared = [&] {
    return TestContainer::getOrRegister<Shared>([&] {
      ++shareds;
      return std::make_shared<Shared>();
    });
  };
  auto car = [&] {
    return TestContainer::getOrRegister<Car>([&] {
      ++cars;
      auto engine = TestContainer::getOrRegister<Engine>([&] {
        ++engines;
        return std::make_shared<Engine>();
      });
      // Car asks for Shared before Garage does, because braced initializers run left to right.
      // Garage's own shared() call then finds the instance made inside the Car request.
      return std::make_shared<Car>(Car{engine, shared()});
    });
  };
  auto garage = TestContainer::getOrRegister<Garage>([&] {
    ++garages;
    return std::make_shared<Garage>(Garage{car(), shared()});
  });

  EXPECT_EQ(garage->car, car());
  EXPECT_EQ(garage->shared, shared());
  EXPECT_EQ(garage->car->shared, garage->shared);
  // One run for each of the four types gives 4. The extra car() and shared() calls in the checks
  // above must not add to it.
  EXPECT_EQ(engines + shareds + cars + garages, 4);
}

TEST(SingletonScopeContainerTest, RecordsAreCopiesOfOneStoredValue) {
  int runs = 0;
  auto factory = [&] {
    ++runs;
    return Settings{42};
  };
  // Settings is stored by value, so setting first.limit to 7 changes only the caller's copy and
  // the second request still reads 42.
  Settings first = TestContainer::getOrRegister<Settings>(factory);
  first.limit = 7;
  EXPECT_EQ(first.limit, 7);
  const Settings second = TestContainer::getOrRegister<Settings>(factory);
  EXPECT_EQ(second.limit, 42);
  EXPECT_EQ(runs, 1);
}

TEST(SingletonScopeContainerTest, AStoredValueOfAnotherTypeCountsAsAbsent) {
  TestContainer::registerInstance(Widget{1});  // a record under "Widget"
  // The key "Widget" is taken, but by a plain Widget where a shared_ptr is wanted. The factory
  // therefore runs, and its object is what the next request finds.
  const auto object =
      TestContainer::getOrRegister<Widget>([] { return std::make_shared<Widget>(Widget{2}); });
  EXPECT_EQ(object->value, 2);
  EXPECT_EQ(TestContainer::getOrRegister<Widget>([] { return std::make_shared<Widget>(); }),
            object);
}

TEST(SingletonScopeContainerTest, ARequestAfterAReplacementSeesTheNewInstance) {
  int runs = 0;
  auto request = [&] {
    return TestContainer::getOrRegister<Replaced>([&] {
      ++runs;
      return std::make_shared<Replaced>(Replaced{1});
    });
  };
  const auto first = request();
  EXPECT_EQ(request(), first);  // the existing instance, also by the shortcut

  const auto replacement = std::make_shared<Replaced>(Replaced{2});
  // Registering has to invalidate whatever the shortcut remembered; otherwise the next request
  // would still return first. The factory is not needed again, so runs stays at 1.
  TestContainer::registerInstance(replacement);
  EXPECT_EQ(request(), replacement);
  EXPECT_EQ(request(), replacement);
  EXPECT_EQ(runs, 1);
}

// A reference handed out stays valid after the object has been replaced and nothing else holds
// it (a sanitizer build catches a dangling one); the next request by reference sees the new one.
TEST(SingletonScopeContainerTest, AReferenceOutlivesAReplacementAndTheNextOneFollowsIt) {
  // Returns the address of the shared_ptr that retained refers to, so the checks can compare the
  // pointer object itself and not just its target.
  auto request = [] {
    return &TestContainer::retained<Referenced>(
        [] { return std::make_shared<Referenced>(Referenced{1}); });
  };
  const std::shared_ptr<Referenced>* first = request();
  EXPECT_EQ(request(), first);  // the shortcut's own pointer, not a copy
  // The factory here yields null, so equality can only hold if the stored instance is found and
  // the factory's result is not used.
  EXPECT_EQ(*first, TestContainer::getOrRegister<Referenced>(
                        []() -> std::shared_ptr<Referenced> { return nullptr; }));

  TestContainer::registerInstance(std::make_shared<Referenced>(Referenced{2}));
  EXPECT_EQ((*first)->value, 1);
  EXPECT_EQ((*request())->value, 2);
}

TEST(SingletonScopeContainerTest, ATypeKeepsItsQueueOnlyWhileARequestIsUnderWay) {
  EXPECT_FALSE(TestContainer::hasLiveDispatchQueue<Idle>());
  bool liveDuringFactory = false;
  const auto first = TestContainer::getOrRegister<Idle>([&] {
    // Asked from inside the factory, while the request for Idle is still open; that is the one
    // moment at which the queue must exist.
    liveDuringFactory = TestContainer::hasLiveDispatchQueue<Idle>();
    return std::make_shared<Idle>();
  });
  EXPECT_TRUE(liveDuringFactory);
  EXPECT_FALSE(TestContainer::hasLiveDispatchQueue<Idle>());
  // A new queue is made for the next request, which still finds the instance.
  EXPECT_EQ(TestContainer::getOrRegister<Idle>([] { return std::make_shared<Idle>(); }), first);
}

TEST(SingletonScopeContainerTest, RegistriesShareNoInstance) {
  // Both registries use the same key for OnlyHere, so two different pointers show that the storage
  // is separate.
  const auto here =
      TestContainer::getOrRegister<OnlyHere>([] { return std::make_shared<OnlyHere>(); });
  const auto core =
      SingletonScopeContainer::getOrRegister<OnlyHere>([] { return std::make_shared<OnlyHere>(); });
  EXPECT_NE(here, core);
}

}  // namespace
}  // namespace qvx
