/*
 * Checks two services that Assembly wires to shared fan-outs. The configuration publisher comes
 * into being when the core start's callback is run, joins six fan-outs once each and passes what
 * it hears on to its subscribers. The rotation tracker joins the device-state monitor at start and
 * leaves it at stop.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/DeviceState/device_state_monitor.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Contracts/proxy_configuration_changes.h"
#include "agent/ios-core/Contracts/proxy_data_privacy_change.h"
#include "agent/ios-core/Contracts/proxy_session_config.h"
#include "agent/ios-core/Contracts/proxy_session_replay_state_change.h"
#include "agent/ios-core/HybridBridge/hybrid_bridge_services.h"
#include "agent/ios-core/NewUser/proxy_new_session_started.h"
#include "agent/ios-core/UserInteractions/rotation_event_tracker.h"
#include "agent/ios-core/quorvane_core_agent.h"
#include "platform/foundation/system/app_sandbox.h"

namespace qvx {
namespace {

// How often the fan-out holds `object`.
template <class Proxy>
int held(Proxy& proxy, const void* object) {
  // Casting to const void* gives the address of the complete object, so a listener seen through
  // one of several base interfaces still matches. Counting, rather than searching, exposes a
  // double registration.
  int count = 0;
  for (const auto& listener : proxy.allListeners()) {
    count += dynamic_cast<const void*>(listener.get()) == object ? 1 : 0;
  }
  return count;
}

TEST(AssemblyHybridTest, ThePublisherIsMadeByTheCoreStartAndJoinsSixFanOutsOnce) {
  platform::AppSandbox::setUpFresh("AssemblyHybridApp");
  Assembly assembly;
  CoreAgentServices services = CoreAgentServices::fromRegistry(assembly);
  auto replay = assembly.getProxySessionReplayStateChange();
  EXPECT_TRUE(replay->allListeners().empty());  // nothing made it yet
  // The callback must be set before it is called; calling an empty std::function would throw.
  ASSERT_TRUE(services.obtainConfigurationPublisher);
  services.obtainConfigurationPublisher();
  ASSERT_EQ(replay->allListeners().size(), 1u);

  const auto publisher = assembly.configurationPublisher();
  // Asking again must return the same object and not register it again, which the counts of 1
  // below confirm.
  EXPECT_EQ(assembly.configurationPublisher(), publisher);
  const void* object = publisher.get();
  EXPECT_EQ(held(*assembly.proxyConfigurationV4Changes(), object), 1);
  EXPECT_EQ(held(*assembly.proxySessionConfig(), object), 1);
  EXPECT_EQ(held(*assembly.proxyDataPrivacyChange(), object), 1);
  EXPECT_EQ(held(*assembly.getProxyNewSessionStarted(), object), 1);
  EXPECT_EQ(held(*replay, object), 1);
  EXPECT_EQ(held(*assembly.proxyUserSessionObserver(), object), 1);

  // Told through the fan-out, the publisher tells its subscribers.
  std::mutex lock;
  std::vector<platform::ValueDict> received;
  publisher->addSubscriber([&](const platform::ValueDict& c) {
    // Guards the vector in case a delivery runs on another thread.
    std::lock_guard guard(lock);
    received.push_back(c);
  });
  assembly.proxySessionReplayStateChange()->sessionReplayStateDidChange(true, "full");
  std::lock_guard guard(lock);
  // Nothing waits here, so at least two deliveries must have arrived by the time the fan-out call
  // returns; the last one carries the new mode.
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received.back().at("session_replay_capture_mode"), platform::Value("full"));
}

TEST(AssemblyHybridTest, TheRotationTrackerListensToTheSharedMonitorOnceStarted) {
  platform::AppSandbox::setUpFresh("AssemblyHybridApp");
  Assembly assembly;
  const auto tracker = assembly.getRotationEventTracker();
  auto& changes = assembly.getDeviceStateMonitor()->stateChanges();
  // The monitor is shared and may already have listeners, so stop is checked against this count
  // and not against zero.
  const auto before = changes.allListeners().size();
  tracker->start();
  EXPECT_EQ(held(changes, static_cast<const void*>(tracker.get())), 1);
  tracker->stop();
  EXPECT_EQ(changes.allListeners().size(), before);
}

}  // namespace
}  // namespace qvx
