/*
 * Checks how the replay registry keeps one instance per type: two threads asking first at the same
 * time, a factory that resolves other services while it runs, one template with two arguments, and
 * the keys the assembly uses. The first test needs an empty registry, so it runs in a child
 * process and reports by exit code. The others work in the registry of the test process, two of
 * them with types declared here.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Contracts/type_name.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"

namespace qvx::replay {
namespace replay_registry_test {

// Exit codes of the child process below, one per failed check.
enum ChildFailure {
  kFactoryRunsNotOne = 10,
  kThreadsGotDifferentObjects = 11,
  kLaterResolutionDiffers = 12,
  kWrongInterval = 13,
  kAgentRegistrySawTheReplayScheduler = 14,
};

// The replay registry is made once per process and never emptied, so an empty one is a new
// process: the check runs in a child started afresh from this test binary.
TEST(ReplayRegistryTest, TwoThreadsResolvingSchedulerOnAnEmptyRegistryRunItsFactoryOnce) {
  const std::string previousStyle = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<int> runs{0};
        const auto factory = [&runs] {
          // Atomic because both threads would come through here if the registry let each run its
          // factory, which is the case this count has to reveal.
          runs.fetch_add(1);
          // This gives the object that the getOrRegister call below stores; scheduler() must later
          // answer the same one.
          return Assembly::shared().makeScheduler();
        };
        std::latch start(2);
        std::shared_ptr<Scheduler> seen[2];
        std::thread resolvers[2];
        for (int i = 0; i < 2; ++i) {
          // The index is copied because the loop moves on while the thread runs. Everything else
          // is captured by reference and outlives the threads, which are joined before the checks.
          resolvers[i] = std::thread([&, i] {
            start.arrive_and_wait();
            seen[i] = SingletonScopeContainer::getOrRegister<Scheduler>(factory);
          });
        }
        for (auto& resolver : resolvers) resolver.join();
        if (runs.load() != 1) std::_Exit(kFactoryRunsNotOne);
        if (!seen[0] || seen[0] != seen[1]) std::_Exit(kThreadsGotDifferentObjects);
        if (Assembly::shared().scheduler() != seen[0]) std::_Exit(kLaterResolutionDiffers);
        if (seen[0]->timeInterval() != 30.0) std::_Exit(kWrongInterval);
        // The agent's registry has a "Scheduler" of its own; the replay one is not in it.
        int agentRuns = 0;
        const auto inAgent = qvx::SingletonScopeContainer::getOrRegister<Scheduler>([&agentRuns] {
          // This factory has to run, which happens when the agent's registry holds nothing under
          // the key. A count of 0 would mean that an object was already there.
          ++agentRuns;
          // Null collaborators are enough, since this object is just compared by address.
          return std::make_shared<Scheduler>(nullptr, 1.0, nullptr, nullptr);
        });
        if (agentRuns != 1 || inAgent == seen[0]) std::_Exit(kAgentRegistrySawTheReplayScheduler);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, previousStyle);
}

// Types of this test's own. Their keys must be new to the registry when the test starts, or the
// factories would not run and the first total would fall short of 4.
struct RegistryLeafA {};
struct RegistryLeafB {};
struct RegistryLeafC {};
// Keeps the leaves its factory was given, to compare them with what the registry answers later.
struct RegistryRoot {
  std::shared_ptr<RegistryLeafA> a;
  std::shared_ptr<RegistryLeafB> b;
  std::shared_ptr<RegistryLeafC> c;
};

// The root's factory calls getOrRegister three times while its own registration is still under
// way. The registry has to allow such nesting: a plain non-recursive mutex held around the factory
// would block at the first leaf.
TEST(ReplayRegistryTest, AFactoryResolvingThreeNewServicesStoresFour) {
  // Runs of makeA, makeB, makeC and the root's factory, in that order.
  int runs[4] = {0, 0, 0, 0};
  const auto makeA = [&] {
    ++runs[0];
    return std::make_shared<RegistryLeafA>();
  };
  const auto makeB = [&] {
    ++runs[1];
    return std::make_shared<RegistryLeafB>();
  };
  const auto makeC = [&] {
    ++runs[2];
    return std::make_shared<RegistryLeafC>();
  };
  const auto root = SingletonScopeContainer::getOrRegister<RegistryRoot>([&] {
    ++runs[3];
    return std::make_shared<RegistryRoot>(
        RegistryRoot{SingletonScopeContainer::getOrRegister<RegistryLeafA>(makeA),
                     SingletonScopeContainer::getOrRegister<RegistryLeafB>(makeB),
                     SingletonScopeContainer::getOrRegister<RegistryLeafC>(makeC)});
  });
  EXPECT_EQ(runs[0] + runs[1] + runs[2] + runs[3], 4);
  // All four are stored: asking again runs no factory and answers the same objects.
  EXPECT_EQ(SingletonScopeContainer::getOrRegister<RegistryLeafA>(makeA), root->a);
  EXPECT_EQ(SingletonScopeContainer::getOrRegister<RegistryLeafB>(makeB), root->b);
  EXPECT_EQ(SingletonScopeContainer::getOrRegister<RegistryLeafC>(makeC), root->c);
  // If this factory ran, it would give a root with null leaves at another address, and the
  // comparison would fail.
  EXPECT_EQ(SingletonScopeContainer::getOrRegister<RegistryRoot>(
                [] { return std::make_shared<RegistryRoot>(); }),
            root);
  // The total has not moved from 1 + 1 + 1 + 1, so the leaf factories passed in again above were
  // not called.
  EXPECT_EQ((runs[0] + runs[1] + runs[2] + runs[3]), 4);
}

struct RegistryEventA {};
struct RegistryEventB {};
template <class Event>
struct TrackEventOperationFactory {
  int made = 0;
};

TEST(ReplayRegistryTest, AGenericServiceIsKeyedWithItsArgument) {
  // The name keeps the template argument but drops the namespaces around both the template and the
  // argument.
  EXPECT_EQ(plainTypeName<TrackEventOperationFactory<RegistryEventA>>(),
            "TrackEventOperationFactory<RegistryEventA>");
  const auto a = SingletonScopeContainer::getOrRegister<TrackEventOperationFactory<RegistryEventA>>(
      [] { return std::make_shared<TrackEventOperationFactory<RegistryEventA>>(); });
  // With a key made of the template's name alone, the look-up for the second type would meet the
  // first one's entry, and this count would stay 0.
  int bRuns = 0;
  const auto b =
      SingletonScopeContainer::getOrRegister<TrackEventOperationFactory<RegistryEventB>>([&] {
        ++bRuns;
        return std::make_shared<TrackEventOperationFactory<RegistryEventB>>();
      });
  EXPECT_EQ(bRuns, 1) << "an instance over another event is not found under this key";
  // The pointers have unrelated types, so they are compared as bare addresses.
  EXPECT_NE(static_cast<const void*>(a.get()), static_cast<const void*>(b.get()));
  EXPECT_EQ(SingletonScopeContainer::getOrRegister<TrackEventOperationFactory<RegistryEventA>>(
                [] { return std::make_shared<TrackEventOperationFactory<RegistryEventA>>(); }),
            a);
}

TEST(ReplayRegistryTest, TheAssemblyKeepsOneGateAndOneSchedulerUnderTheirNames) {
  const auto gate = Assembly::shared().replayEventTriggerGate();
  // Stops on null, because two null answers would pass the comparisons below.
  ASSERT_TRUE(gate);
  EXPECT_EQ(Assembly::shared().replayEventTriggerGate(), gate);
  // The factory returns null so that a run of it would show: the result would then differ from the
  // gate, known by now to be non-null.
  EXPECT_EQ(SingletonScopeContainer::getOrRegister<ReplayEventTriggerGate>(
                []() -> std::shared_ptr<ReplayEventTriggerGate> { return nullptr; }),
            gate);
  EXPECT_EQ(plainTypeName<ReplayEventTriggerGate>(), "ReplayEventTriggerGate");
  EXPECT_EQ(plainTypeName<Scheduler>(), "Scheduler");
  EXPECT_EQ(Assembly::shared().schedulerTime(), 30.0);
  EXPECT_EQ(Assembly::shared().scheduler(), Assembly::shared().scheduler());
}

}  // namespace replay_registry_test
}  // namespace qvx::replay
