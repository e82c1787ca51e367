/*
 * Checks how a session takes on a configuration: whether it is sampled in or out, which limits it
 * receives, and what it starts with. Responses parsed from text are handed with a session to a
 * params manager, and the effects are read back from the session. A scripted random source
 * supplies the sampling draws and counts them. The last tests cover two threads preparing one
 * session and a response built from the stored configuration.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_params_manager.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "platform/security/secure_random.h"
#include "tests/agent/classic/Communication/config_fixture.h"

namespace qvx::testing {
namespace {

using platform::Value;
using platform::ValueDict;

class SessionParamsTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    // The session identity draws its visitor id when first made; make it before a test scripts
    // the random source, so that the script counts the sampling draws alone.
    Assembly::shared().getSessionConfigStore()->getSessionConfig();
  }

  // Visitor id 1 and sequence 0 are fixed, so these sessions differ only by id.
  std::shared_ptr<QVXSessionInfo> newSession(uint32_t id) {
    return QVXSessionInfo::createWithVisitorId(1, id, 0);
  }
  QVXSessionParamsManager manager_;
};

TEST_F(SessionParamsTest, SamplingDrawsOncePerSession) {
  struct Case {
    const char* answer;
    uint64_t draw;
    bool active;
    const char* line;  // logged when the session is left out
    int32_t opMultiplicity;
  };
  // The draw must be below the percentage for the session to stay active: with 50, a draw of 49
  // passes and 50 does not, and with 0 even a draw of 0 fails. In the last row 3 is below 100, but
  // multiplier 0 leaves the session out anyway, with its own log line.
  const Case cases[] = {
      {R"({"appConfig":{"trafficControlPercentage":100}})", 99, true, nullptr, 1},
      {"type=m&tc=0", 0, false, "ignoring session: 7 for traffic control: 0", 1},
      {R"({"appConfig":{"trafficControlPercentage":50}})", 49, true, nullptr, 1},
      {R"({"appConfig":{"trafficControlPercentage":50}})", 50, false,
       "ignoring session: 7 for traffic control: 50", 1},
      {"type=m&tc=100&mp=0", 3, false, "ignoring session: 7 for multiplier: 0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer + std::string(" draw ") + std::to_string(c.draw));
    platform::ScopedSecureRandomSource source({c.draw});
    // The rows share one manager, so it is reset before the next configuration is applied.
    manager_.reset();
    const auto session = newSession(7);
    manager_.applyConfig(QVXBeaconResponse::responseFromData(c.answer), session);
    EXPECT_EQ(session->active(), c.active);
    EXPECT_EQ(session->opMultiplicity(), c.opMultiplicity);
    EXPECT_TRUE(session->configApplied());
    EXPECT_EQ(source.draws(), 1u);
    // The log is not cleared between rows; a count of one holds because no two rows expect the
    // same line.
    if (c.line != nullptr) {
      EXPECT_EQ(linesWith(c.line).size(), 1u);
    }
  }
}

TEST_F(SessionParamsTest, ALaterConfigurationChangesLimitsButNotSampling) {
  platform::ScopedSecureRandomSource source({10});
  const auto session = newSession(3);
  manager_.applyConfig(QVXBeaconResponse::responseFromData(
                           R"({"appConfig":{"trafficControlPercentage":20,"replayConfig":{"capture":1}}})"),
                       session);
  EXPECT_TRUE(session->active());
  EXPECT_TRUE(session->replayAgentCapture());

  // The draw of 10 is below 20 but not below 5, so sampling again here would turn the session
  // inactive.
  manager_.applyConfig(
      QVXBeaconResponse::responseFromData(
          R"({"appConfig":{"trafficControlPercentage":5},"zazozaVozivConfig":{"maxSessionDurationMins":360,"sessionTimeoutSec":45,"maxEventsPerSession":150,"selfmonitoring":0}})"),
      session);
  EXPECT_TRUE(session->active());
  EXPECT_EQ(manager_.sessionSendPercentage(), 20);
  EXPECT_EQ(source.draws(), 1u);
  // 360 minutes become 360 * 60 = 21600 seconds, while the timeout is already given in seconds.
  EXPECT_EQ(session->allowedMaxDuration(), 21600);
  EXPECT_EQ(session->allowedInactivityTime(), 45);
  EXPECT_EQ(session->allowedNrOfRootEvents(), 150);
  EXPECT_FALSE(session->selfMonitoringEnabled());
  EXPECT_FALSE(session->replayAgentCapture());  // absent reads false

  // Huge minutes saturate instead of wrapping.
  QVXBeaconResponse huge = QVXBeaconResponse::basicResponse();
  // 2^62 minutes times 60 does not fit in 64 bits; the expected limit is the largest int32_t
  // value.
  huge.zazozaVozivConfig()->setLeaf("maxSessionDurationMins", int64_t{1} << 62);
  manager_.applyConfig(huge, session);
  EXPECT_EQ(session->allowedMaxDuration(), 2147483647);
}

TEST_F(SessionParamsTest, TwoThreadsSampleOneSessionOnce) {
  platform::ScopedSecureRandomSource source({0});
  const auto session = newSession(9);
  manager_.updateMultiplier(1, 100, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { manager_.prepareSession(session); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(source.draws(), 1u);
}

TEST_F(SessionParamsTest, StartUpConfigurationFromTheStore) {
  struct Case {
    bool loadBalancing;
    uint64_t draw;
    int64_t serverId;
  };
  // With load balancing the server id is -(draw + 2): 0 gives -2 and 32765 gives -32767. Without
  // it the id is 1.
  const Case cases[] = {{false, 0, 1}, {true, 0, -2}, {true, 32765, -32767}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.draw);
    setProperties({{"QVXStartupLoadBalancing", Value(c.loadBalancing)}});
    platform::ScopedSecureRandomSource source({c.draw});
    const auto response = QVXSessionParamsManager::fetchConfigFromCoreAgent();
    EXPECT_EQ(response.dynamicConfig()->integerValue("serverId"), c.serverId);
  }

  ValueDict stored = *QVXBeaconResponse::basicResponse().asDictionary().dictPtr();
  Value app = stored["appConfig"];
  // Of the four fields written here, only the server id comes through below: capture reads true,
  // switching reads false and the timestamp reads 0.
  app.set("capture", 0);
  stored["appConfig"] = app;
  Value dynamic = stored["dynamicConfig"];
  dynamic.set("switchServer", true);
  dynamic.set("serverId", 4);
  stored["dynamicConfig"] = dynamic;
  stored["timestamp"] = Value(99);
  Assembly::shared().getConfigManager()->persistConfigV3Objc(stored);

  const auto response = manager_.configurationResponse();
  EXPECT_TRUE(response->appConfig()->boolValue("capture"));
  EXPECT_FALSE(response->shouldSwitchServer());
  EXPECT_EQ(response->timestamp(), 0);
  EXPECT_EQ(response->dynamicConfig()->integerValue("serverId"), 4);
  EXPECT_EQ(manager_.configurationResponse(), response);  // built once, then kept
}

}  // namespace
}  // namespace qvx::testing
