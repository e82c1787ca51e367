/*
 * Stores one type in the replay registry and in the agent's, and checks that each keeps its own
 * object.
 */
#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"

#include <gtest/gtest.h>

#include <memory>

#include "agent/ios-core/Assembly/singleton_scope_container.h"

namespace {

struct ReplayOnlyService {
  int value = 0;
};

// The values tell which factory made an object. The agent must answer 2, having found nothing
// stored by replay, and the last call must not answer 3.
TEST(ReplayScopeContainerTest, TheAgentRegistryNeverSeesAReplayKey) {
  const auto replayObject = qvx::replay::SingletonScopeContainer::getOrRegister<ReplayOnlyService>(
      [] { return std::make_shared<ReplayOnlyService>(ReplayOnlyService{1}); });
  const auto agentObject = qvx::SingletonScopeContainer::getOrRegister<ReplayOnlyService>(
      [] { return std::make_shared<ReplayOnlyService>(ReplayOnlyService{2}); });
  EXPECT_NE(replayObject, agentObject);
  EXPECT_EQ(replayObject->value, 1);
  EXPECT_EQ(agentObject->value, 2);
  EXPECT_EQ(qvx::replay::SingletonScopeContainer::getOrRegister<ReplayOnlyService>(
                [] { return std::make_shared<ReplayOnlyService>(ReplayOnlyService{3}); }),
            replayObject);
}

}  // namespace
