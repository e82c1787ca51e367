/*
 * Checks how ReachabilityMonitor turns the simulated network's flags into its two answers, and
 * that it creates its reachability object once, even when creation fails. The simulated network is
 * shared by the whole process, so the fixture resets it around each test.
 */
#include "agent/ios-core/Communication/reachability_monitor.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/network/network_reachability.h"

namespace qvx {
namespace {

using platform::SimulatedNetwork;

class ReachabilityMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override { SimulatedNetwork::reset(); }
  void TearDown() override { SimulatedNetwork::reset(); }
};

TEST_F(ReachabilityMonitorTest, OnlyAReachableRouteWithoutAConnectionStepCounts) {
  struct Case {
    std::uint32_t flags;
    bool any, wifi;
  };
  // Adding 0x4 to 0x2 turns both answers off; adding 0x40000 turns off only Wi-Fi.
  const Case cases[] = {
      {0x2, true, true}, {0x40002, true, false}, {0x6, false, false}, {0x0, false, false},
      {0x40006, false, false},
  };
  ReachabilityMonitor monitor;
  for (const Case& c : cases) {
    SimulatedNetwork::setFlags(c.flags);
    EXPECT_EQ(monitor.isConnectedToAnyNetwork(), c.any) << std::hex << c.flags;
    EXPECT_EQ(monitor.isConnectedToWifiNetwork(), c.wifi) << std::hex << c.flags;
  }
  // The answer is taken afresh, and a failed read counts as no network.
  SimulatedNetwork::setFlags(0x2);
  SimulatedNetwork::setReadFails(true);
  EXPECT_FALSE(monitor.isConnectedToAnyNetwork());
  SimulatedNetwork::setReadFails(false);
  EXPECT_TRUE(monitor.isConnectedToAnyNetwork());
  // Many reads, one creation.
  EXPECT_EQ(SimulatedNetwork::creationCount(), 1);
}

TEST_F(ReachabilityMonitorTest, AFailedCreationIsFinalAndTriedOnceFromManyThreads) {
  SimulatedNetwork::setCreationFails(true);
  ReachabilityMonitor monitor;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { EXPECT_FALSE(monitor.isConnectedToAnyNetwork()); });
  }
  for (auto& thread : threads) thread.join();
  SimulatedNetwork::setCreationFails(false);
  // Creation would work now, but the monitor keeps its first result; the count of 1 covers eight
  // threads and this call.
  EXPECT_FALSE(monitor.isConnectedToAnyNetwork());
  EXPECT_EQ(SimulatedNetwork::creationCount(), 1);
}

}  // namespace
}  // namespace qvx
