/*
 * Runs the real capture-state requests against a local HTTP peer with scripted answers and checks
 * what each answer leaves behind: calls and directives on the controller, log lines,
 * self-monitoring reports and the configuration. The fixture starts the peer, points the beacon
 * URL at it, installs the requests and only then creates the manager. Checks that block run on a
 * thread of their own, which leaves the test thread free to move the clock and matches the rule
 * that the main thread must not wait. Some tests skip the network and hand an answer straight to
 * parseResponseData.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Communication/qvx_configuration_requests.h"
#include "agent/classic/Quorvane/Communication/qvx_send_interval_manager_impl.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_params_manager.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/values/format.h"
#include "platform/foundation/values/http_date_formatter.h"
#include "platform/foundation/values/json_serialization.h"
#include "tests/agent/classic/Communication/comm_manager_fixture.h"
#include "tests/support/test_peer.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace qvx::testing {
namespace {

using platform::RunLoop;
using platform::Value;

// The event pipeline's communication manager: active, answering the configuration request as
// scripted (or never).
class FakePipeline final : public CommunicationManager {
 public:
  bool isActive() const override { return true; }
  void sendGetRequestObjcOnComplete(ConfigurationCompletion completion) override {
    ++requests;
    // With `answer` false the completion is never called, so a caller that waits for it gets
    // nothing from this pipeline.
    if (answer) completion(true, std::nullopt, platform::ValueDict{});
  }
  std::atomic<int> requests{0};
  bool answer = true;
};

// A communication manager that takes nothing.
class InertPipeline final : public CommunicationManager {};

class ConfigurationRequestsTest : public CommManagerTest {
 protected:
  void SetUp() override {
    CommManagerTest::SetUp();
    peer_ = TestPeer::http();
    // The peer has to exist first, because its address goes into the beacon URL.
    setProperties({{"QVXBeaconURL", Value(peer_->baseURL() + "/mbeacon")}});
    requests_ = QVXConfigurationRequests::install();
    makeManager();
    Quorvane::setShutdownHandler([this] { ++shutdowns_; });
  }
  void TearDown() override {
    // The handler refers to this fixture, so it is taken out before the fixture goes away.
    Quorvane::setShutdownHandler(nullptr);
    ServiceSlot<QVXCaptureStateRequests>::set(nullptr);
    CommManagerTest::TearDown();
  }
  // One classic capture-state check on a thread of its own (as the communication thread runs it).
  void checkOnAThread() {
    std::thread check([this] { requests_->checkBeaconCaptureResponseState(*manager_); });
    // Once joined, the check is over, so a test can read its effects without further waiting.
    check.join();
  }
  std::size_t monitored(const std::string& name) {
    const auto names = selfMonitoring_->names();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
  }

  std::unique_ptr<TestPeer> peer_;
  std::shared_ptr<QVXConfigurationRequests> requests_;
  std::atomic<int> shutdowns_{0};
};

TEST_F(ConfigurationRequestsTest, RefreshQueuesOneDirectiveOrChecksOnANewThread) {
  peer_->enqueue({.status = 200, .body = R"({"appConfig":{"capture":1}})"});
  requests_->refreshSampleRateWithStartNewSession(*manager_, true, false);  // thread not running
  ASSERT_TRUE(peer_->waitForRequests(1));
  EXPECT_EQ(peer_->requests()[0].method, "GET");
  // With no communication thread running, the check happens on a new thread, so its effect on the
  // controller has to be waited for.
  ASSERT_TRUE(controller_->waitUntil([this] { return !controller_->capturingCalls.empty(); }));
  EXPECT_EQ(controller_->capturingCalls, std::vector<bool>{true});

  // Only the status says running; no thread takes from the queue, so the directive is still there
  // for takeNormal().
  manager_->setStatus(QVXCommunicationsManager::kRunning);
  requests_->refreshSampleRate(*manager_);
  const auto normal = controller_->takeNormal();
  ASSERT_EQ(normal.size(), 1u);
  EXPECT_EQ(normal[0]->directive(), QVXDirectiveGetCaptureState);
  EXPECT_EQ(normal[0]->sessionIdentification()->sessionId(), 4294967295u);
  manager_->setStatus(QVXCommunicationsManager::kCreated);
}

TEST_F(ConfigurationRequestsTest, FailedChecksAreRetriedAndLeaveCaptureAlone) {
  struct Case {
    const char* name;
    int status;
    double delay;
  };
  for (const Case& c : {Case{"not found", 404, 0}, Case{"no answer", 200, 3}}) {
    SCOPED_TRACE(c.name);
    peer_->enqueue({.status = c.status, .body = "{}", .delaySeconds = c.delay});
    // The peer keeps its requests across both cases, so the wait below counts from here.
    const std::size_t before = peer_->requests().size();
    std::thread check([this] { requests_->checkBeaconCaptureResponseState(*manager_); });
    if (c.delay > 0) {
      // The clock may move only once the request has reached the peer. The 31 s then pass the time
      // limit while the scripted delay still holds the answer back.
      ASSERT_TRUE(peer_->waitForRequests(before + 1));
      clock_->advance(31);  // the 30 s wait runs out on the agent's clock
    }
    check.join();
    EXPECT_TRUE(controller_->capturingCalls.empty());
    // A failed check does not count as the first connection, so the manager still regards that as
    // pending.
    EXPECT_TRUE(manager_->initialConnection());
    const auto timed = manager_->timedDirectives();
    ASSERT_FALSE(timed.empty());
    // The retry is a timed directive for another capture-state check.
    EXPECT_EQ(timed.back()->timedDirective(), QVXDirectiveGetCaptureState);
  }
  // Only the case without an answer is a timeout; the 404 does not produce this line.
  EXPECT_EQ(logLines("Error: -1001 received on sendCheckRequestWithURL").size(), 1u);
}

// The capture-state request stays with the beacon server: a redirect to another origin is a bad
// response of the check, one within the origin is followed.
TEST_F(ConfigurationRequestsTest, ACheckIsNotRedirectedToAnotherOrigin) {
  auto other = TestPeer::http();
  const auto url = *platform::URL::string(peer_->baseURL() + "/mbeacon?type=m");
  peer_->redirectEveryRequestTo(*other);
  auto result = requests_->sendCheckRequestWithURL(*manager_, url);
  EXPECT_FALSE(result->success());
  EXPECT_TRUE(result->commError());
  // The redirect was not followed, so its own status is the result of the check.
  EXPECT_EQ(result->statusCode(), 307);
  EXPECT_EQ(logLines("Bad response received on sendCheckRequestWithURL: 307 redirected").size(),
            1u);
  EXPECT_TRUE(other->requests().empty());

  // Removes the redirect for every request, so that the answers queued next are used.
  peer_->setResponder(nullptr);
  peer_->enqueue(ScriptedAnswer::redirect(peer_->baseURL() + "/moved"));
  peer_->enqueue({.status = 200, .body = R"({"appConfig":{"capture":1}})"});
  result = requests_->sendCheckRequestWithURL(*manager_, url);
  EXPECT_TRUE(result->success());
  // The last request went to the new path, which shows that the redirect within the origin was
  // followed.
  EXPECT_EQ(peer_->requests().back().target, "/moved");
  EXPECT_TRUE(other->requests().empty());
}

TEST_F(ConfigurationRequestsTest, AnAnswerOverOneMebibyteIsAFailedCheckWithOneWarning) {
  const std::string document = R"({"appConfig":{"capture":1}})";
  struct Case {
    bool chunked;
    std::string size;  // as the warning gives it
  };
  for (const Case& c : {Case{false, "10000000 bytes announced"},
                        Case{true, "more than 1048576 bytes received"}}) {
    SCOPED_TRACE(c.size);
    // Both answers have 10000000 bytes against a limit of 1048576. The plain one announces its
    // length and can be refused on that alone; the chunked one announces none, so only counting
    // the received bytes reveals the excess.
    peer_->enqueue(ScriptedAnswer::padded(document, 10 * 1000 * 1000, c.chunked));
    checkOnAThread();
    // A URL error like any other: capture is left alone and the session is taken out of sample.
    EXPECT_TRUE(controller_->capturingCalls.empty());
    EXPECT_TRUE(manager_->initialConnection());
    EXPECT_EQ(
        controller_->takePriorityCodes(),
        (std::vector<int32_t>{QVXDirectiveBroadcastCommErrors, QVXDirectiveCommSuspendSession}));
    expectOneOversizeWarning("sendCheckRequestWithURL", c.size);
  }
  // An answer of exactly the limit is read as usual; the log shows its start and size only.
  peer_->enqueue(ScriptedAnswer::padded(document, 1024 * 1024, true));
  checkOnAThread();
  EXPECT_EQ(controller_->capturingCalls, std::vector<bool>{true});
  const auto parsing = logLines("Parsing config ");
  ASSERT_EQ(parsing.size(), 1u);
  // The answer has over a million characters, so a line this short proves that the log does not
  // carry it whole.
  EXPECT_LT(parsing[0].size(), 3000u);
  EXPECT_NE(parsing[0].find(R"({"appConfig":{"capture":1},"padding":"xxx)"), std::string::npos);
  EXPECT_NE(parsing[0].find("x… (1048576 bytes)"), std::string::npos) << parsing[0];
}

TEST_F(ConfigurationRequestsTest, ServerDatesFarFromTheAgentClockAreReported) {
  const auto now = Assembly::shared().getTimeline()->agentTime();
  const platform::HTTPDateFormatter rfc1123(platform::HTTPDateFormatter::Form::rfc1123);
  const platform::HTTPDateFormatter rfc850(platform::HTTPDateFormatter::Form::rfc850);
  requests_->processStringClusterDate(rfc1123.stringFromDate(now.addingTimeInterval(660)));
  requests_->processStringClusterDate(rfc850.stringFromDate(now.addingTimeInterval(-660)));
  requests_->processStringClusterDate(rfc1123.stringFromDate(now.addingTimeInterval(300)));
  requests_->processStringClusterDate("yesterday");
  // Of the four dates, 660 s ahead and 660 s behind are reported, while 300 s ahead is within
  // tolerance. "yesterday" cannot be read as a date and leads to the log line below instead of a
  // report.
  EXPECT_EQ(monitored("SelfMonitoringTimeDrift"), 2u);
  EXPECT_EQ(logLines("not all dates where present to compute drift").size(), 1u);
}

TEST_F(ConfigurationRequestsTest, ForeignOrErrorAnswersRestoreDefaultsAndShutDown) {
  for (const char* answer : {R"({"appConfig":{"applicationId":"someone-else"}})",
                             R"({"dynamicConfig":{"status":"error"}})"}) {
    SCOPED_TRACE(answer);
    shutdowns_ = 0;
    // Something other than the defaults is stored first, so finding the defaults afterwards shows
    // that the parse wrote them.
    Assembly::shared().getConfigManager()->persistConfigV3Objc(
        platform::ValueDict{{"timestamp", Value(5)}});
    requests_->parseResponseData(*manager_, answer);
    const auto stored = Assembly::shared().getConfigManager()->readConfigV3AsData();
    ASSERT_TRUE(stored);
    const auto defaults = Value(Assembly::shared().getConfigManager()->defaultConfigV3());
    EXPECT_EQ(platform::JSONSerialization::jsonObjectWithData(std::string(stored->begin(), stored->end()))
                  .value(),
              defaults);
    // The two runs bracket a delay of three seconds: no shutdown after 2.9 s, exactly one after
    // 3.1 s.
    RunLoop::main().runFor(2.9);
    EXPECT_EQ(shutdowns_.load(), 0);
    RunLoop::main().runFor(0.2);
    EXPECT_EQ(shutdowns_.load(), 1);
  }
}

// An answer is logged as read and as parsed, also when it is no JSON and the legacy reading of
// key=value pairs takes over after that.
TEST_F(ConfigurationRequestsTest, EveryAnswerIsLoggedAsParsedBeforeTheLegacyReading) {
  struct Case {
    const char* answer;
    std::vector<std::string> lines;  // the beginnings of the lines about reading it, in order
  };
  const Case cases[] = {
      {R"({"appConfig":{"capture":1}})",
       {R"(Parsing config {"appConfig":{"capture":1}})",
        "Parsed config {appConfig = {capture = 1;};}"}},
      {"type=m&cp=1",
       {"Parsing config type=m&cp=1", "Parsed config (null)",
        "Failed to parse config json type=m&cp=1, checking for legacy format..."}},
  };
  const auto reading = [this] {
    std::vector<std::string> lines;
    for (const auto& line : logLines("config")) {
      for (const char* text : {"Parsing config", "Parsed config", "Failed to parse config json"}) {
        if (line.find(text) != std::string::npos) lines.push_back(line);
      }
    }
    return lines;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Captured lines pile up across the cases, so each case compares only what was added after
    // this count.
    const std::size_t before = reading().size();
    EXPECT_TRUE(requests_->parseResponseData(*manager_, c.answer));  // capture on either way
    const auto lines = reading();
    ASSERT_EQ(lines.size(), before + c.lines.size());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      // Comparing by position checks the order as well: the legacy notice must come after the line
      // with the parse result.
      EXPECT_NE(lines[before + i].find(c.lines[i]), std::string::npos) << lines[before + i];
    }
  }
}

TEST_F(ConfigurationRequestsTest, OlderAnswersAreIgnoredAndCaptureFollowsTheAnswer) {
  QVXBeaconResponse inForce = QVXBeaconResponse::basicResponse();
  inForce.setTimestamp(2000);
  setConfiguration(inForce);
  // The answer's 1000 is older than the 2000 in force, so its content is dropped, yet the result
  // is true and capture stays on.
  EXPECT_TRUE(requests_->parseResponseData(
      *manager_, R"({"timestamp":1000,"zazozaVozivConfig":{"sendIntervalSec":10}})"));
  EXPECT_EQ(logLines("received outdated config response, ignoring").size(), 1u);
  EXPECT_EQ(globals_->sessionParamsManager()->configurationResponse()->timestamp(), 2000);

  // 3000 is newer, so the answer counts and its capture value of 0 makes the result false.
  EXPECT_FALSE(requests_->parseResponseData(
      *manager_, R"({"timestamp":3000,"appConfig":{"capture":0},"zazozaVozivConfig":{"sendIntervalSec":10}})"));
  // A partial answer merges only its dynamic part into the configuration in force.
  EXPECT_EQ(globals_->sessionParamsManager()->configurationResponse()->timestamp(), 2000);
}

TEST_F(ConfigurationRequestsTest, AMovedServerIdWaitsForOpenActions) {
  struct Case {
    double endActionAfter;  // < 0: never
    const char* how;
  };
  // This test needs the real send interval manager, since actions entered and left are reported to
  // that service.
  auto interval = std::make_shared<QVXSendIntervalManagerImpl>();
  ServiceSlot<QVXSendIntervalManager>::set(interval);
  globals_->setRunning(true);
  globals_->setCapturingStatus(true);
  // Goes up by one per case, so the cases wait for different log lines and different ids.
  int serverId = 5;
  for (const Case& c : {Case{2, "gently"}, Case{-1, "forcefully"}}) {
    SCOPED_TRACE(c.how);
    interval->start();
    auto action = QVXAction::enterActionWithName("open");
    session_->setServerId(1);
    requests_->parseResponseData(
        *manager_, platform::format(R"({"dynamicConfig":{"serverId":%d,"switchServer":true}})", serverId));
    if (c.endActionAfter >= 0) {
      clock_->advance(c.endActionAfter);
      // Leaving the action after two seconds lets the switch go ahead gently. In the other case
      // the action stays open and the switch is forced once the waiting has run out.
      action->leaveAction();
    }
    // The switch waits on its own queue; move the clock until it has given up waiting. Its log
    // line follows the new id, so wait for the line, not only for the id.
    const std::string switched = std::string(c.how) + " switched server id to " + std::to_string(serverId);
    for (int step = 0; step < 20 && logLines(switched).empty(); ++step) {
      // The clock moves only in the case where the action never ends, and only until the new id is
      // there. In the gentle case the loop just gives the switch real time to finish.
      if (c.endActionAfter < 0 && session_->serverId() != serverId) clock_->advance(1);
      controller_->waitUntil([&] { return !logLines(switched).empty(); }, 0.5);
    }
    ASSERT_EQ(session_->serverId(), serverId);
    EXPECT_EQ(logLines(switched).size(), 1u);
    interval->stop();
    ++serverId;
  }
}

TEST_F(ConfigurationRequestsTest, ThePipelineCheckNeverWaitsOnTheMainThread) {
  auto pipeline = std::make_shared<FakePipeline>();
  pipeline->answer = false;
  SingletonScopeContainer::registerInstance<CommunicationManager>(pipeline);
  // The pipeline does not answer, so a wait at this point would hold up the main thread. The
  // request still goes out, and the call from the main thread is reported to self-monitoring.
  requests_->checkBeaconCaptureResponseState(*manager_);  // main thread: no wait
  EXPECT_EQ(pipeline->requests.load(), 1);
  EXPECT_EQ(monitored("SelfMonitoringCommunicationOnMainThread"), 1u);

  pipeline->answer = true;
  checkOnAThread();
  EXPECT_TRUE(requests_->configReceived());
  // The single call comes from the answered check; the unanswered one left capture alone.
  EXPECT_EQ(controller_->capturingCalls.size(), 1u);
  EXPECT_TRUE(peer_->requests().empty());  // nothing went the classic way
  // The container keeps its entry beyond this test, so the active fake is replaced by one that
  // takes no requests.
  SingletonScopeContainer::registerInstance<CommunicationManager>(
      std::make_shared<InertPipeline>());
}

}  // namespace
}  // namespace qvx::testing
