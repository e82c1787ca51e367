// The app's public-key pins hold for every road the agent sends on. The agent boots over TLS
// against the loopback peer, whose chain the device trusts, with the replay framework; its classic
// transport (an action's beacon), its event requests (the event pipeline's own configuration
// requests and one more through the core module's dispatcher) and the replay's uploads (a beacon
// through the replay's own connection) all reach the server when its leaf or root key is pinned,
// or when no pin is configured, and none of them reaches it when its keys match no pin.
// Each case runs in a child process started afresh: the boot and the start leave process-wide
// state.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Startup/qvx_agent_controller_impl.h"
#include "agent/classic/Quorvane/Startup/qvx_replay_agent_channel.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_runtime_properties.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Communication/BeaconRequest/connection_factory.h"
#include "agent/ios-core/Communication/RequestDispatcher/request_dispatcher.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "platform/security/sec_trust.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_connection.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_request.h"
#include "replay/QuorvaneSessionReplay/upload/connection/connection_factory_protocol.h"
#include "tests/replay/assembly/entry/fresh_process.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_peer.h"

namespace qvx::replay::pinned_roads_end_to_end_test {

using platform::Value;
using platform::ValueDict;
using testing::CertificateChain;
using testing::RecordedRequest;
using testing::TestPeer;

// The requests of each road that reached the peer.
struct RoadCounts {
  std::size_t classic = 0;
  std::size_t event = 0;
  std::size_t replay = 0;

  std::string text() const {
    return "classic " + std::to_string(classic) + ", event " + std::to_string(event) +
           ", replay " + std::to_string(replay);
  }
};

RoadCounts countsAt(const TestPeer& peer) {
  RoadCounts counts;
  for (const RecordedRequest& request : peer.requests()) {
    if (request.query("tt") == std::optional<std::string>("mraios")) {
      ++counts.replay;
    } else if (request.isEventRequest) {
      ++counts.event;
    } else {
      ++counts.classic;
    }
  }
  return counts;
}

// How one request of a road ended: the error's code, or none when it was answered.
using Outcome = std::optional<std::int64_t>;

std::string outcomeText(const Outcome& errorCode) {
  return errorCode ? "error " + std::to_string(*errorCode) : "answered";
}

enum class Pinned { nothing, anotherServersLeaf, leaf, root };

// The child's run; answers what went wrong, empty when nothing did.
std::string bootSendAndReport(Pinned pinned) {
  std::string failures;
  const auto expect = [&failures](bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  };
  platform::AppSandbox::setUpFresh("PinnedRoadsApp");
  const CertificateChain chain = CertificateChain::make();
  const CertificateChain other = CertificateChain::make();
  platform::SecTrustAddTestAnchor(chain.root());
  auto peer = TestPeer::https(chain.chainPem, chain.leafKeyPem);
  // The upload carries any bytes: answered as an ordinary request, with an empty 200.
  peer->setReadsReplayBeacons(false);
  const bool sends = pinned != Pinned::anotherServersLeaf;
  const std::string beaconUrl = peer->baseURL() + "/mbeacon";
  ValueDict info{
      {"CFBundleIdentifier", Value("com.example.pinned-roads")},
      {"CFBundleName", Value("PinnedRoads")},
      {"QVXApplicationID", Value("pinned-roads-app")},
      {"QVXBeaconURL", Value(beaconUrl)},
      {"QVXAutoStart", Value(false)},
      {"QVXUserOptIn", Value(true)},
      {"QVXStartupWithStelkEnabled", Value(true)},
      {"QVXLogLevel", Value("WARNING")}};
  if (pinned != Pinned::nothing) {
    const platform::Bytes& der = pinned == Pinned::anotherServersLeaf ? other.leafDer
                                 : pinned == Pinned::leaf              ? chain.leafDer
                                                                       : chain.rootDer;
    info["QVXPublicKeyPins"] =
        Value::array({Value::dict({{"QVXPKHash", Value(testing::publicKeyPin(der))},
                                   {"QVXPKHashAlgoritm", Value("QVXAlgorithmEcDsaSecp256r1")}})});
  }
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
  const auto runtime = QVXRuntimeProperties::sharedInstance();
  runtime->setDataCollectionLevel(2);
  runtime->setScreenRecordOptedIn(Value(true));

  expect(Quorvane::startupWithInfoPlistSettings() == 2, "the agent did not start");
  expect(QVXReplayAgentChannel::sharedInstance()->replayAgentState() == QVXReplayAgentStateStarted,
         "the replay did not start");

  // The classic transport: an action's beacon.
  if (const auto action = QVXAction::enterActionWithName("Pinned")) action->leaveAction();
  Quorvane::flushEvents();

  // The event requests: a configuration request through the core module's dispatcher (its
  // callbacks run on the main thread).
  std::optional<Outcome> eventOutcome;
  const auto prepared = qvx::Assembly::shared().getBeaconConnectionFactory()->prepareRequest(
      BeaconRequest{HTTPMethod::GET, std::nullopt, DispatchType::normal, beaconUrl,
                    "pinned-roads-app"});
  if (!prepared.request) return failures + "no event request was prepared";
  qvx::Assembly::shared().getRequestDispatcher()->doRequest(
      *prepared.request, [&](const qvx::APIResponse&) { eventOutcome.emplace(std::nullopt); },
      [&](const std::optional<qvx::APIResponse>&, const CommunicationError& error) {
        const auto* transport = error.transportError();
        eventOutcome.emplace(transport ? transport->code() : 0);
      });

  // The replay's uploads: a beacon through the replay's own connection, which blocks its caller.
  auto replayOutcome = std::make_shared<std::promise<Outcome>>();
  auto replayDone = replayOutcome->get_future();
  platform::DispatchQueue::global()->async([replayOutcome] {
    try {
      auto request = Assembly::shared().connectionFactory()->beaconRequest(
          std::vector<std::uint8_t>{'p', 'i', 'n'}, "1-1",
          [replayOutcome](const APIResponse&) { replayOutcome->set_value(std::nullopt); },
          [replayOutcome](const ReplayError& error) { replayOutcome->set_value(error.code()); });
      Assembly::shared().apiConnection()->send(*request);
    } catch (const ReplayError& error) {
      replayOutcome->set_value(error.code());
    }
  });
  const auto replayEnded = [&] {
    return replayDone.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };

  const auto controller = std::dynamic_pointer_cast<QVXAgentControllerImpl>(
      QVXGlobals::sharedInstance()->agentController());
  const auto everyRoadIsDone = [&] {
    if (!eventOutcome || !replayEnded()) return false;
    const RoadCounts counts = countsAt(*peer);
    if (sends) return counts.classic > 0 && counts.event > 0 && counts.replay > 0;
    // The classic transport stops for the session once its request is refused.
    return controller && controller->communicationsManagerSuspended();
  };
  expect(platform::RunLoop::main().runUntil(everyRoadIsDone, 30.0), "not every road was done");
  const RoadCounts counts = countsAt(*peer);
  const Outcome replay = replayEnded() ? replayDone.get() : Outcome(-1);
  const std::string eventText = eventOutcome ? outcomeText(*eventOutcome) : "none";
  const Outcome expected = sends ? Outcome() : Outcome(-999);  // a cancelled challenge
  if (sends) {
    expect(counts.classic > 0 && counts.event > 0 && counts.replay > 0,
           "not every road reached the server: " + counts.text());
  } else {
    expect(counts.classic == 0 && counts.event == 0 && counts.replay == 0,
           "a request reached the server that matches no pin: " + counts.text());
  }
  expect(eventOutcome && *eventOutcome == expected, "the event request: " + eventText);
  expect(replay == expected, "the replay upload: " + outcomeText(replay));
  return failures;
}

TEST(PinnedRoadsEndToEndTest, NoRoadReachesAServerThatMatchesNoPinAndEveryRoadReachesAPinnedOne) {
  const std::pair<const char*, Pinned> cases[] = {
      {"no pin: the trusted server, as without pinning", Pinned::nothing},
      {"another server's leaf pinned", Pinned::anotherServersLeaf},
      {"the leaf pinned", Pinned::leaf},
      {"the root pinned", Pinned::root},
  };
  for (const auto& [what, pinned] : cases) {
    SCOPED_TRACE(what);
    expectNothingWrongInAFreshProcess([pinned = pinned] { return bootSendAndReport(pinned); });
  }
}

}  // namespace qvx::replay::pinned_roads_end_to_end_test
