/*
 * Runs one fan-out test over seven listener proxies and checks identity equality of
 * AnyEventSubscriber. For a given proxy, Traits supplies a Listener that turns the received call
 * into text, a fire function that makes one fixed call, and the text expected from it; FanOut uses
 * only these three, so the same body serves all the proxies. Listeners share ProxyCalls, which
 * stores the texts and can run a hook in the middle of a delivery. Adding a proxy takes a Traits
 * specialization and an entry in Proxies.
 */
#include "agent/ios-core/Contracts/listener_proxies.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "agent/ios-core/Contracts/proxy_configuration_changes.h"
#include "agent/ios-core/Contracts/proxy_data_privacy_change.h"
#include "agent/ios-core/Contracts/proxy_session_replay_state_change.h"
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config.h"

namespace qvx {
namespace {

// Each listener writes what it received; `hook` runs inside the call.
struct ProxyCalls {
  std::vector<std::string> got;
  std::function<void()> hook;
  // Records the text before running the hook, so a hook that removes the listener still leaves
  // this delivery in got. An empty hook is skipped.
  void add(std::string text) {
    got.push_back(std::move(text));
    if (hook) hook();
  }
};

// Declared without a body, so a proxy listed in Proxies without a specialization fails to compile.
template <class Proxy>
struct Traits;

template <>
struct Traits<ProxyConfigurationChanges> {
  struct Listener final : ConfigurationChangesListener, ProxyCalls {
    void configurationDidChange(const BeaconResponseV4& c) override {
      // Dereferences revision, so fire has to set it; std::to_string prints a double with six
      // decimals, which turns 4.5 into 4.500000.
      add("config " + std::to_string(*c.revision));
    }
  };
  static void fire(ProxyConfigurationChanges& p) {
    BeaconResponseV4 c;
    c.revision = 4.5;
    p.configurationDidChange(c);
  }
  static constexpr const char* expected = "config 4.500000";
};

template <>
struct Traits<ProxyDataPrivacyChange> {
  struct Listener final : DataPrivacyChangeListener, ProxyCalls {
    void dataPrivacyDidChange(int level, bool crash) override {
      add("privacy " + std::to_string(level) + " " + std::to_string(crash));
    }
  };
  static void fire(ProxyDataPrivacyChange& p) { p.dataPrivacyDidChange(2, true); }
  static constexpr const char* expected = "privacy 2 1";
};

template <>
struct Traits<ProxySessionConfig> {
  struct Listener final : SessionConfigurationChangesListener, ProxyCalls {
    void configurationDidChange(SessionConfigProtocol& c) override {
      add("session " + std::to_string(c.sessionId()));
    }
  };
  static void fire(ProxySessionConfig& p) {
    // The second argument, 9, is what sessionId() is expected to return, hence "session 9".
    SessionConfig c(1, 9, 0, true, true, 0, 0, nullptr, nullptr);
    p.configurationDidChange(c);
  }
  static constexpr const char* expected = "session 9";
};

template <>
struct Traits<ProxySignificantEvent> {
  struct Listener final : SignificantEventListener, ProxyCalls {
    void didTrigger(SignificantEvent e) override {
      add(e == SignificantEvent::navigation ? "navigation" : "web");
    }
  };
  static void fire(ProxySignificantEvent& p) { p.didTrigger(SignificantEvent::navigation); }
  static constexpr const char* expected = "navigation";
};

template <>
struct Traits<ProxyUserSessionObserver> {
  struct Listener final : UserSessionObserver, ProxyCalls {
    void sessionStarted(const std::string& u, const std::string& s, std::int64_t q) override {
      add("start " + u + " " + s + " " + std::to_string(q));
    }
    void sessionEnded(const std::string& u, const std::string& s, std::int64_t q) override {
      add("end " + u + " " + s + " " + std::to_string(q));
    }
  };
  static void fire(ProxyUserSessionObserver& p) { p.sessionEnded("u", "s", 3); }
  static constexpr const char* expected = "end u s 3";
};

template <>
struct Traits<ProxySessionReplayStateChange> {
  struct Listener final : SessionReplayStateChangeListener, ProxyCalls {
    void sessionReplayStateDidChange(bool on, const std::optional<std::string>& a) override {
      add("replay " + std::to_string(on) + " " + a.value_or("nil"));
    }
  };
  static void fire(ProxySessionReplayStateChange& p) {
    p.sessionReplayStateDidChange(true, std::nullopt);
  }
  static constexpr const char* expected = "replay 1 nil";
};

template <>
struct Traits<ProxyTimeIntervalUpdated> {
  struct Listener final : TimeIntervalUpdatedListener, ProxyCalls {
    void timeIntervalUpdated(double s) override { add("interval " + std::to_string(s)); }
  };
  static void fire(ProxyTimeIntervalUpdated& p) { p.timeIntervalUpdated(1.5); }
  static constexpr const char* expected = "interval 1.500000";
};

template <class Proxy>
class ProxyTest : public ::testing::Test {};

using Proxies = ::testing::Types<ProxyConfigurationChanges, ProxyDataPrivacyChange,
                                 ProxySessionConfig, ProxySignificantEvent,
                                 ProxyUserSessionObserver, ProxySessionReplayStateChange,
                                 ProxyTimeIntervalUpdated>;
TYPED_TEST_SUITE(ProxyTest, Proxies);

TYPED_TEST(ProxyTest, FanOut) {
  using T = Traits<TypeParam>;
  using L = typename T::Listener;
  TypeParam proxy;
  T::fire(proxy);  // no listeners: nothing happens

  auto kept = std::make_shared<L>();
  auto freed = std::make_shared<L>();
  proxy.addListener(kept);
  // kept is added twice and freed is gone before the pass, yet got must hold exactly one text: a
  // duplicate add counts once, and an expired listener is skipped.
  proxy.addListener(kept);
  proxy.addListener(freed);
  freed.reset();
  T::fire(proxy);
  EXPECT_EQ(kept->got, std::vector<std::string>{T::expected});

  // Self-removal counts from the next pass; a listener freed after the snapshot is still called.
  auto late = std::make_shared<L>();
  std::weak_ptr<L> lateWeak = late;
  int lateCalls = 0;
  late->hook = [&lateCalls] { ++lateCalls; };
  proxy.addListener(late);
  // Captures by reference, so the hook stored in kept owns neither listener. With kept running
  // first, it removes itself and drops the last outside reference to late in mid-pass; the pass's
  // own snapshot has to keep late alive until it has been called.
  kept->hook = [&] {
    proxy.removeListener(kept);
    late.reset();
  };
  kept->got.clear();
  T::fire(proxy);
  EXPECT_EQ(kept->got.size(), 1u);
  EXPECT_EQ(lateCalls, 1);
  // Expiry after the pass shows that the proxy itself holds no owning reference.
  EXPECT_TRUE(lateWeak.expired());
  T::fire(proxy);
  EXPECT_EQ(kept->got.size(), 1u);
}

struct Subscriber final : EventSubscriberProtocol<int> {
  void handle(const int&) override {}
};

TEST(AnyEventSubscriber, IdentityEquality) {
  auto a = std::make_shared<Subscriber>();
  auto b = std::make_shared<Subscriber>();
  // Three wrappers around two objects: both wrappers of a must hash and compare alike, so the set
  // keeps one for a and one for b, size 2.
  std::unordered_set<AnyEventSubscriber<int>> set = {{a}, {a}, {b}};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_FALSE((AnyEventSubscriber<int>{a} == AnyEventSubscriber<int>{b}));
}

}  // namespace
}  // namespace qvx
