// The whole classic core against the loopback peer: boot from the app's bundle, leave an action,
// flush; one beacon carries the session's ids and the action, and the shutdown is announced once.
// A beacon's answer is applied by the communication thread. The shutdown's last beacon is
// deleted from the store once answered, even when another send completes the shutdown first.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Communication/qvx_internal_directive.h"
#include "agent/classic/Quorvane/Communication/qvx_sqlite_abstraction_layer.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Startup/qvx_agent_controller_impl.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_params_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "tests/agent/classic/classic_fixture.h"
#include "tests/support/test_peer.h"

namespace qvx::testing {
namespace {

using platform::Value;

// The beacons among the peer's requests: gzip bodies that inflated.
std::vector<RecordedRequest> beaconsOf(const TestPeer& peer) {
  std::vector<RecordedRequest> beacons;
  for (auto& request : peer.requests()) {
    if (request.inflatedBody) beacons.push_back(request);
  }
  return beacons;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// How many of the peer's beacons carry `part`.
std::size_t beaconsWith(const TestPeer& peer, const std::string& part) {
  std::size_t count = 0;
  for (const auto& beacon : beaconsOf(peer)) count += contains(*beacon.inflatedBody, part) ? 1 : 0;
  return count;
}

// The app's bundle names the peer as its beacon server.
void nameThePeerInTheBundle(const TestPeer& peer) {
  const platform::ValueDict info{{"CFBundleIdentifier", Value("com.example.e2e")},
                                 {"CFBundleName", Value("E2E")},
                                 {"QVXApplicationID", Value("e2e-app")},
                                 {"QVXBeaconURL", Value(peer.baseURL() + "/mbeacon")},
                                 {"QVXAutoStart", Value(false)},
                                 {"QVXLogLevel", Value("WARNING")}};
  ASSERT_TRUE(platform::PropertyListSerialization::writePropertyListToFile(
                  Value(info), platform::AppSandbox::bundlePath() + "/Info.plist",
                  platform::PropertyListSerialization::Format::Xml)
                  .ok());
  platform::Bundle::reloadMain();
  Assembly::shared().getPropertyManager()->reset();
}

TEST_F(ClassicTest, ABootedAgentSendsTheActionToThePeerAndShutsDownOnce) {
  auto peer = TestPeer::http();
  ASSERT_NO_FATAL_FAILURE(nameThePeerInTheBundle(*peer));
  std::atomic<int> shutdowns{0};
  platform::NotificationCenter::defaultCenter().addObserver(
      &shutdowns, kQVXAgentShutdownCompletedNotification,
      [&](const platform::Notification&) { ++shutdowns; });

  ASSERT_EQ(Quorvane::startupWithInfoPlistSettings(), 2);
  auto session = QVXGlobals::sharedInstance()->sessionCache()->sessionInfo();
  ASSERT_NE(session, nullptr);
  auto action = QVXAction::enterActionWithName("Checkout");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->leaveAction(), 2);
  EXPECT_EQ(Quorvane::flushEvents(), 2);

  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !beaconsOf(*peer).empty(); }, 10.0));
  const auto beacons = beaconsOf(*peer);
  ASSERT_EQ(beacons.size(), 1u);
  const std::string& text = *beacons[0].inflatedBody;
  EXPECT_TRUE(contains(text, "vi=" + std::to_string(session->visitorId()))) << text;
  EXPECT_TRUE(contains(text, "sn=" + std::to_string(session->sessionId()))) << text;
  EXPECT_TRUE(contains(text, "&et=1&fw=1&na=Checkout&")) << text;

  Quorvane::shutdown();
  EXPECT_TRUE(Quorvane::blockAndWaitForShutdownCompleted());
  platform::RunLoop::main().runUntil([] { return false; }, 0.1);
  EXPECT_EQ(shutdowns.load(), 1);
  EXPECT_EQ(Quorvane::status(), 1);
  platform::NotificationCenter::defaultCenter().removeObserver(&shutdowns);
}

// The boot makes the communication manager on the main thread, and making it asks for the
// capture state under the manager's transmission lock; the communication thread applies a
// beacon's answer under that lock and turns capture on through the agent controller. Under the
// thread sanitizer, a controller lock held across the first closes a cycle with the second.
TEST_F(ClassicTest, ABeaconsAnswerIsAppliedOnTheCommunicationThread) {
  auto peer = TestPeer::http();
  peer->setResponder([](const RecordedRequest& request) {
    ScriptedAnswer answer;
    answer.contentType = "application/json";
    answer.body = request.inflatedBody
                      ? R"({"appConfig":{"capture":1},"dynamicConfig":{"multiplicity":3}})"
                      : R"({"appConfig":{"capture":1}})";
    return answer;
  });
  ASSERT_NO_FATAL_FAILURE(nameThePeerInTheBundle(*peer));
  const auto multiplicity = [] {
    return QVXGlobals::sharedInstance()
        ->sessionParamsManager()
        ->configurationResponse()
        ->dynamicConfig()
        ->integerValue("multiplicity");
  };

  ASSERT_EQ(Quorvane::startupWithInfoPlistSettings(), 2);
  auto action = QVXAction::enterActionWithName("Checkout");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->leaveAction(), 2);
  EXPECT_EQ(Quorvane::flushEvents(), 2);

  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return multiplicity() == 3; }, 10.0));
  EXPECT_EQ(beaconsOf(*peer).size(), 1u);
  // The shutdown waits for the communication thread, so capture was turned by then.
  Quorvane::shutdown();
  EXPECT_TRUE(Quorvane::blockAndWaitForShutdownCompleted());
}

// The shutdown's last beacon waits at the peer while the send of another record of the visit
// (the same session under its next sequence, as a hand-over continues it) ends and completes the
// shutdown. The store stays open for the answer: what the server took is deleted, once, and
// nothing else goes out.
TEST_F(ClassicTest, TheShutdownsLastBeaconIsDeletedWhenAnotherSendCompletesTheShutdownFirst) {
  auto peer = TestPeer::http();
  peer->setResponder([](const RecordedRequest& request) {
    ScriptedAnswer answer;
    answer.contentType = "application/json";
    answer.body = R"({"appConfig":{"capture":1}})";
    answer.hold = request.inflatedBody.has_value();  // each beacon waits for the test
    return answer;
  });
  ASSERT_NO_FATAL_FAILURE(nameThePeerInTheBundle(*peer));
  ASSERT_EQ(Quorvane::startupWithInfoPlistSettings(), 2);
  auto globals = QVXGlobals::sharedInstance();
  const auto current = globals->sessionCache()->sessionInfo();
  ASSERT_NE(current, nullptr);
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return current->configApplied(); }, 10.0));
  const auto db = globals->dbManager();
  const auto controller = std::dynamic_pointer_cast<QVXAgentControllerImpl>(globals->agentController());
  ASSERT_NE(db, nullptr);
  ASSERT_NE(controller, nullptr);

  // The other record with a measurement of its own, on its way to the peer, which holds it.
  const auto other = QVXSessionInfo::createWithVisitorId(
      current->visitorId(), current->sessionId(), current->sessionSequence() + 1);
  db->enqueueCategory(QVXDBCategoryInsertSession, other);
  db->enqueueInsertMeasurement(QVXMeasurement::namedEventWithSessionIdentification(
      other, std::string("Handed over"), agentTime(), 0, std::nullopt, nullptr));
  controller->enqueueNotificationNormal(
      QVXInternalDirective::initWithDirective(QVXDirectiveGetMetrics, other, other));
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return beaconsWith(*peer, "na=Handed%20over") == 1; }, 10.0));

  // The current session's action; the shutdown reads it for its last beacon, queued behind.
  auto action = QVXAction::enterActionWithName("Checkout");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->leaveAction(), 2);
  Quorvane::shutdown();
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return controller->queuedDirectiveCount() > 0; }, 10.0));

  // The other record's answer: its send ends and completes the shutdown, while the last beacon
  // goes out and waits in turn until the store has taken all it was given.
  peer->releaseHeld();
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] {
        return beaconsWith(*peer, "na=Checkout") == 1 && !globals->running() &&
               db->actualQueueLength() == 0;
      },
      10.0));
  peer->releaseHeld();
  EXPECT_TRUE(Quorvane::blockAndWaitForShutdownCompleted());

  EXPECT_EQ(beaconsWith(*peer, "na=Handed%20over"), 1u);
  EXPECT_EQ(beaconsWith(*peer, "na=Checkout"), 1u);
  auto store = QVXSqliteAbstractionLayer::create();
  ASSERT_NE(store, nullptr);
  std::vector<std::string> left;
  for (const auto& measurement : store->getAllMeasurements().value_or(QVXMeasurementList{})) {
    left.push_back(measurement->name());
  }
  store->closeDb();
  for (const char* taken : {"Handed over", "Checkout"}) {
    EXPECT_EQ(std::count(left.begin(), left.end(), taken), 0) << taken;
  }
}

}  // namespace
}  // namespace qvx::testing
