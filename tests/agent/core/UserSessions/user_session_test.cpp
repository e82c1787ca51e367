/*
 * Checks the user session manager while sessions are disabled, the enricher that asks it for a
 * session, the JSON form of a session identity and the wiring done by the assembly. With sessions
 * off the manager has no result to inspect, so the tests tell its paths apart by the log lines.
 * The fixture puts a recording logger into the shared registry during set-up and restores the
 * agent's logger afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Contracts/proxy_configuration_changes.h"
#include "agent/ios-core/UserSessions/user_session_enricher.h"
#include "agent/ios-core/UserSessions/user_session_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/values/json_serialization.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

class UserSessionTest : public ::testing::Test {
 protected:
  // Just the logger is filled in and the rest keeps its defaults, which leaves sessions disabled,
  // as the expected lines show.
  UserSessionManager::Dependencies logging() {
    UserSessionManager::Dependencies d;
    d.logger = logger_;
    return d;
  }

  void SetUp() override {
    platform::AppSandbox::setUpFresh("SessionsApp");
    SingletonScopeContainer::registerInstance<LoggerProtocol>(logger_);
  }
  // The registry's logger serves the tests after this one.
  void TearDown() override {
    SingletonScopeContainer::registerInstance<LoggerProtocol>(agentLogger_);
  }

  // Fetched when the fixture is constructed, before SetUp replaces the registered logger; fetched
  // any later, it would be the recording one and TearDown would restore the wrong object.
  std::shared_ptr<LoggerProtocol> agentLogger_ = Assembly::shared().getLogger();
  std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
};

TEST_F(UserSessionTest, EveryOperationWritesExactlyItsLine) {
  UserSessionManager manager(logging());
  // A privacy change with these arguments goes through the explicit end of the session, hence the
  // same line for both operations.
  const std::pair<std::function<void()>, const char*> operations[] = {
      {[&] { EXPECT_FALSE(manager.sessionForReporting()); },
       "User sessions are disabled, no session to report"},
      {[&] { manager.startInitialSession(); },
       "User sessions are disabled, not starting the initial session"},
      {[&] { manager.handleSessionDefiningEvent(1700000000000); },
       "User sessions are disabled, not handling the session defining event"},
      {[&] { manager.endSessionExplicitly(); },
       "User sessions are disabled, not ending the session explicitly"},
      {[&] { manager.onToForeground(); },
       "User sessions are disabled, not evaluating session deadlines"},
      {[&] { manager.dataPrivacyDidChange(1, true); },
       "User sessions are disabled, not ending the session explicitly"},
  };
  for (const auto& [run, line] : operations) {
    run();
    // Taking the lines also empties the log, so each comparison sees what one operation wrote and
    // would catch a second line.
    EXPECT_EQ(logger_->take(), std::vector<std::string>{std::string("info: ") + line});
  }
  // Going to the background is the exception: it writes nothing.
  manager.onToBackground();
  EXPECT_TRUE(logger_->take().empty());
}

TEST_F(UserSessionTest, TheEnricherAsksOnlyForEventsWithoutItsFourFlags) {
  auto manager = std::make_shared<UserSessionManager>(logging());
  UserSessionEnricher enricher(manager);
  // A key that is present but false does not count as a flag. The attributes stay unchanged in
  // both cases, since there is no session to add, so the log is what shows whether the manager was
  // asked.
  for (const char* key : {"characteristics.has_request", "characteristics.has_view_summary",
                          "characteristics.has_app_start", "characteristics.has_user_action"}) {
    ValueDict skipped{{key, true}};
    enricher.enrich(skipped);
    EXPECT_EQ(skipped, (ValueDict{{key, true}}));
    EXPECT_TRUE(logger_->take().empty()) << key;
    ValueDict asked{{key, false}};
    enricher.enrich(asked);
    EXPECT_EQ(asked, (ValueDict{{key, false}}));
    EXPECT_EQ(logger_->take(), std::vector<std::string>{
                                   "info: User sessions are disabled, no session to report"})
        << key;
  }
}

TEST_F(UserSessionTest, IdentitiesDecodeStrictly) {
  const UserSessionIdentity identity{"u1", "s1", 2};
  EXPECT_EQ(identity.description(), "us=u1 sn=s1 sq=2");
  EXPECT_EQ(UserSessionIdentity::fromJSON(UserSessionIdentity::toJSON(identity)), identity);
  // A missing sequence is rejected rather than defaulted, and so is 2.0: a floating-point number
  // is not accepted as an integer even when its value is whole.
  EXPECT_FALSE(UserSessionIdentity::fromJSON(Value::dict({{"userId", "u1"}, {"sessionId", "s1"}})));
  EXPECT_FALSE(UserSessionIdentity::fromJSON(
      Value::dict({{"userId", "u1"}, {"sessionId", "s1"}, {"sequence", 2.0}})));
}

// The callbacks do nothing; the test needs an object it can register and remove.
class CountingObserver final : public UserSessionObserver {
 public:
  void sessionStarted(const std::string&, const std::string&, std::int64_t) override {}
  void sessionEnded(const std::string&, const std::string&, std::int64_t) override {}
};

TEST_F(UserSessionTest, TheRegistryWiresTheManagerToBothFanOuts) {
  Assembly assembly;
  const auto manager = std::dynamic_pointer_cast<UserSessionManager>(assembly.userSessionManager());
  ASSERT_TRUE(manager);
  const auto privacy = assembly.proxyDataPrivacyChange()->allListeners();
  // The manager has to be in both listener lists, or changes to privacy or configuration would not
  // reach it.
  EXPECT_NE(std::find(privacy.begin(), privacy.end(), manager), privacy.end());
  const auto configuration = assembly.proxyConfigurationV4Changes()->allListeners();
  EXPECT_NE(std::find(configuration.begin(), configuration.end(), manager), configuration.end());
  // The manager reports to the proxy instead of to single observers, so observers can come and go
  // after it has been built.
  EXPECT_EQ(manager->dependencies().sessionObserver, assembly.proxyUserSessionObserver());

  auto observer = std::make_shared<CountingObserver>();
  assembly.addUserSessionObserver(observer);
  EXPECT_EQ(assembly.proxyUserSessionObserver()->allListeners().size(), 1u);
  assembly.removeUserSessionObserver(observer);
  // Removing an observer that is already gone must have no effect.
  assembly.removeUserSessionObserver(observer);
  EXPECT_TRUE(assembly.proxyUserSessionObserver()->allListeners().empty());
}

}  // namespace
}  // namespace qvx
