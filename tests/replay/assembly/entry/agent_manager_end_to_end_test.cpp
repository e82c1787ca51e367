// The agent and the replay framework together against the loopback peer: the agent boots from a
// test bundle in opt-in mode with the framework folder registered, its replay channel starts the
// entry class by name, a new session gets the replay state "sr", and the next beacon carries it.
// It runs in a child process started afresh: the boot and the start leave process-wide state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Startup/qvx_replay_agent_channel.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_beacon_response.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_runtime_properties.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_params_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Contracts/proxy_session_replay_state_change.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "replay/QuorvaneSessionReplay/assembly/entry/agent_manager.h"
#include "tests/replay/assembly/entry/fresh_process.h"
#include "tests/support/test_peer.h"

namespace qvx::replay::agent_manager_end_to_end_test {

using platform::Value;
using platform::ValueDict;

// Counts the agent's replay-state calls.
class ReplayStateCounter final : public SessionReplayStateChangeListener {
 public:
  void sessionReplayStateDidChange(bool isRecording,
                                   const std::optional<std::string>&) override {
    ++calls;
    if (isRecording) ++recording;
  }
  std::atomic<int> calls{0};
  std::atomic<int> recording{0};
};

// A full replay configuration with screen recording, as the server sends it.
constexpr const char* kServerAnswer = R"({
  "appConfig": {"capture": 1,
                "replayConfig": {"capture": 1, "isFMSRConfig": true, "trafficControlPercentage": 100,
                                 "crashesEnabled": 1, "protocolVersion": 2}},
  "zazozaVozivConfig": {"maxBeaconSizeKb": 300, "replayConfig": {"colorMasking": false}}
})";

// The beacons among the peer's requests: gzip bodies that inflated.
std::vector<std::string> beaconsOf(const testing::TestPeer& peer) {
  std::vector<std::string> beacons;
  for (const auto& request : peer.requests()) {
    if (request.inflatedBody) beacons.push_back(*request.inflatedBody);
  }
  return beacons;
}

std::size_t beaconCount(const testing::TestPeer& peer) { return beaconsOf(peer).size(); }

// Whether a beacon from the `from`th on contains `part`.
bool beaconCarries(const testing::TestPeer& peer, std::size_t from, const std::string& part) {
  const auto beacons = beaconsOf(peer);
  for (std::size_t i = from; i < beacons.size(); ++i) {
    if (beacons[i].find(part) != std::string::npos) return true;
  }
  return false;
}

// The child's check; answers what went wrong, empty when nothing did.
std::string bootStartAndReport() {
  std::string failures;
  const auto expect = [&failures](bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  };
  platform::AppSandbox::setUpFresh("ReplayEndToEndApp");
  auto peer = testing::TestPeer::http();
  const ValueDict info{{"CFBundleIdentifier", Value("com.example.replay-e2e")},
                       {"CFBundleName", Value("ReplayE2E")},
                       {"QVXApplicationID", Value("replay-e2e-app")},
                       {"QVXBeaconURL", Value(peer->baseURL() + "/mbeacon")},
                       {"QVXAutoStart", Value(false)},
                       {"QVXUserOptIn", Value(true)},
                       {"QVXLogLevel", Value("WARNING")}};
  if (!platform::PropertyListSerialization::writePropertyListToFile(
           Value(info), platform::AppSandbox::bundlePath() + "/Info.plist",
           platform::PropertyListSerialization::Format::Xml)
           .ok()) {
    return "the bundle's Info.plist was not written";
  }
  qvx::Assembly::shared().getPropertyManager()->reset();
  if (!platform::Bundle::registerFramework(QVX_REPLAY_FRAMEWORK_DIR)) {
    return "the framework folder was not registered";
  }
  // The user chose everything: user behaviour, crash reports and screen recording.
  const auto runtime = QVXRuntimeProperties::sharedInstance();
  runtime->setDataCollectionLevel(2);
  runtime->setOptInCrashes(Value(true));
  runtime->setScreenRecordOptedIn(Value(true));
  auto counter = std::make_shared<ReplayStateCounter>();
  qvx::Assembly::shared().getProxySessionReplayStateChange()->addListener(counter);

  expect(Quorvane::startupWithInfoPlistSettings() == 2, "the agent did not start");
  const auto channel = QVXReplayAgentChannel::sharedInstance();
  expect(channel->replayAgentState() == QVXReplayAgentStateStarted,
         "the channel is in state " + std::to_string(channel->replayAgentState()));
  const auto session = QVXGlobals::sharedInstance()->sessionCache()->sessionInfo();
  if (!session) return failures + "no session";
  // A first beacon, whose answer makes the agent send its one status update of the process.
  if (const auto action = QVXAction::enterActionWithName("Boot")) action->leaveAction();
  Quorvane::flushEvents();
  expect(platform::RunLoop::main().runUntil([&] { return beaconCount(*peer) > 0; }, 30.0),
         "no first beacon");
  platform::RunLoop::main().runUntil([] { return false; }, 1.0);

  auto answer = platform::JSONSerialization::jsonObjectWithData(kServerAnswer);
  if (!answer.ok()) return failures + "the server answer is no JSON";
  const QVXBeaconResponse configuration = QVXBeaconResponse::initWithJSONDictionary(&answer.value());
  const int callsBefore = counter->calls.load();
  channel->notifyReplayAgentOfChanges(session, QVXSessionParamsManager::replayPayload(&configuration),
                                      0);
  expect(platform::RunLoop::main().runUntil(
             [&] { return session->replayAgentState() == std::optional<std::string>("1r3"); }, 30.0),
         "the session's replay state is " + session->replayAgentState().value_or("(none)"));
  platform::RunLoop::main().runUntil([] { return false; }, 0.1);
  expect(counter->calls.load() - callsBefore == 1,
         "replay-state calls: " + std::to_string(counter->calls.load() - callsBefore));

  const std::size_t beaconsBefore = beaconCount(*peer);
  if (const auto action = QVXAction::enterActionWithName("Replay")) action->leaveAction();
  Quorvane::flushEvents();
  expect(platform::RunLoop::main().runUntil([&] { return beaconCount(*peer) > beaconsBefore; },
                                            30.0),
         "no next beacon");
  expect(beaconCarries(*peer, beaconsBefore, "&sr=1r3&"), "the next beacon carries no sr=1r3");

  // An unknown name and a payload that cannot be parsed are answered with nothing.
  expect(channel->sendNotification("QVXUnknownNotification", {}).empty(),
         "an unknown notification got a reply");
  expect(channel->sendNotification("QVXNewSessionNotification", {{"session", Value(7)}}).empty(),
         "a broken payload got a reply");
  return failures;
}

TEST(AgentManagerEndToEndTest, TheAgentStartsTheReplayAndItsBeaconsCarryTheReplayState) {
  expectNothingWrongInAFreshProcess(bootStartAndReport);
}

}  // namespace qvx::replay::agent_manager_end_to_end_test
