// Whole upload cycles as the framework composes them, against the peer on 127.0.0.1: a recorded
// session reaches the server as its chunk and its screenshots, and the server's answers decide
// what is kept: a 429 wipes everything, another 5xx drops the pending jobs and counts a retry, the
// fourth failing cycle in a row stops recording, and a redirect to another origin is a failed send
// that carries nothing there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/foundation/threads/run_loop.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/storage/files/common_crypto_wrapper.h"
#include "replay/QuorvaneSessionReplay/upload/connection/api_connection.h"
#include "tests/replay/assembly/fresh_registry.h"
#include "tests/replay/storage/operations/storage_upkeep_fixture.h"
#include "tests/support/dripping_answer_clock.h"
#include "tests/support/replay_cycle_peer.h"

namespace qvx::replay {
namespace {

using fresh_registry::inFreshRegistry;
using qvx::testing::ReplayBeacon;
using qvx::testing::ReplayCyclePeer;
using qvx::testing::ScriptedAnswer;

constexpr std::uint16_t kJsonPayload = 11;
constexpr std::uint16_t kImagePayload = 10;

const char kStopped[] = "Agent completely stopped!";

// The status with the JSON body an accepting server sends.
ScriptedAnswer answering(int status) {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = "{}";
  answer.contentType = "application/json";
  return answer;
}

// The picture of one screen, distinct for each seed.
platform::Bytes screen(std::uint32_t seed) {
  return upkeep_test::upkeepImage(4096, seed);
}

// Records the session the tests share: two taps on the first screen, one on the second.
struct RecordedTaps {
  std::string firstScreen;
  std::string secondScreen;
};
RecordedTaps recordTwoScreens(ReplayCyclePeer& cycle) {
  const auto session = cycle.startFullSession();
  const auto first = screen(1);
  const auto second = screen(2);
  cycle.tap(session, 10, 20, first);
  cycle.tap(session, 11, 21, first);
  cycle.tap(session, 30, 40, second);
  return {CommonCryptoWrapper::md5(first), CommonCryptoWrapper::md5(second)};
}

std::vector<ReplayBeacon> withPayload(const std::vector<ReplayBeacon>& beacons, std::uint16_t tag) {
  std::vector<ReplayBeacon> found;
  for (const auto& beacon : beacons) {
    if (beacon.payloadTag == tag) found.push_back(beacon);
  }
  return found;
}

using Touch = std::tuple<std::int64_t, std::int64_t, std::string>;

// Every touch a document lists, wherever it stands, in document order.
void collectTouches(const nlohmann::json& item, std::vector<Touch>& touches) {
  if (item.is_object() && item.value("type", "") == "touch") {
    touches.emplace_back(item.at("x").get<std::int64_t>(), item.at("y").get<std::int64_t>(),
                         item.value("screenshotId", ""));
    return;
  }
  if (item.is_structured()) {
    for (const auto& child : item) collectTouches(child, touches);
  }
}

// The touches the chunk documents list, as (x, y, screenshot id), in document order.
std::vector<Touch> touchesIn(const std::vector<ReplayBeacon>& jsonBeacons,
                             const qvx::testing::TestPeer& peer) {
  std::vector<Touch> touches;
  std::set<std::string> read;
  for (const auto& beacon : jsonBeacons) {
    if (!beacon.identifier || !read.insert(*beacon.identifier).second) continue;
    const auto joined = qvx::testing::joinedReplayPayload(peer.requests(), *beacon.identifier);
    EXPECT_TRUE(joined) << "parts missing of " << *beacon.identifier;
    if (!joined) continue;
    collectTouches(nlohmann::json::parse(*joined), touches);
  }
  return touches;
}

TEST(UploadCyclePeerTest, OneCycleDeliversTheChunkAndItsScreenshotsAndLeavesNothingBehind) {
  inFreshRegistry([] {
    ReplayCyclePeer cycle;
    const auto taps = recordTwoScreens(cycle);
    ASSERT_EQ(cycle.screenshotFiles().size(), 2u);

    cycle.runCycle();

    const auto beacons = cycle.beacons();
    const auto json = withPayload(beacons, kJsonPayload);
    ASSERT_FALSE(json.empty());
    for (const auto& beacon : json) {
      EXPECT_EQ(beacon.visitorId, "8842");
      EXPECT_EQ(beacon.visitId, "8842_7-1");
    }
    EXPECT_EQ(touchesIn(json, *cycle.peer), (std::vector<Touch>{{10, 20, taps.firstScreen},
                                                                {11, 21, taps.firstScreen},
                                                                {30, 40, taps.secondScreen}}));

    std::set<std::string> imagesSeen;
    for (const auto& image : withPayload(beacons, kImagePayload)) {
      ASSERT_TRUE(image.identifier && image.md5);
      const auto bytes =
          qvx::testing::joinedReplayPayload(cycle.peer->requests(), *image.identifier);
      ASSERT_TRUE(bytes);
      EXPECT_EQ(CommonCryptoWrapper::md5(platform::Bytes(bytes->begin(), bytes->end())),
                *image.md5);
      imagesSeen.insert(*image.md5);
    }
    EXPECT_EQ(imagesSeen, (std::set<std::string>{taps.firstScreen, taps.secondScreen}));

    EXPECT_EQ(cycle.storedTouches(), 0u);
    EXPECT_EQ(cycle.storedBeaconJobs(), 0u);
    EXPECT_EQ(cycle.storedScreenshotJobs(), 0u);
    EXPECT_TRUE(cycle.screenshotFiles().empty());
    EXPECT_EQ(cycle.retries(), 0);
    EXPECT_EQ(cycle.logger->count(kStopped), 0u);

    // Nothing is sent twice: the next cycle has nothing new.
    cycle.runCycle();
    EXPECT_EQ(cycle.beacons().size(), beacons.size());
  });
}

TEST(UploadCyclePeerTest, A429WipesTheStoreAndTheScreenshotFolder) {
  inFreshRegistry([] {
    ReplayCyclePeer cycle;
    recordTwoScreens(cycle);
    cycle.peer->enqueueReplay(answering(429));

    cycle.runCycle();

    EXPECT_EQ(cycle.logger->count("Status code 429 received. Stopping recording."), 1u);
    EXPECT_EQ(cycle.logger->count(kStopped), 1u);
    EXPECT_EQ(cycle.storedSessions(), 0u);
    EXPECT_EQ(cycle.storedTouches(), 0u);
    EXPECT_EQ(cycle.storedBeaconJobs(), 0u);
    EXPECT_EQ(cycle.storedScreenshotJobs(), 0u);
    EXPECT_TRUE(cycle.screenshotFiles().empty());
    EXPECT_EQ(ReplayCyclePeer::assembly().currentSessionDataSource()->currentSession(), nullptr);
  });
}

TEST(UploadCyclePeerTest, A503DropsThePendingJobsAndCountsOneRetry) {
  inFreshRegistry([] {
    ReplayCyclePeer cycle;
    // A small beacon limit splits the chunk: its first part is accepted, the second refused, so
    // the rest of the chunk and the screenshots are left as pending jobs.
    ReplayCyclePeer::assembly()
        .configurationController()
        ->trackingConfiguration()
        ->setMaxBeaconSizeBytes(700);
    recordTwoScreens(cycle);
    cycle.peer->enqueueReplay(answering(200));
    cycle.peer->enqueueReplay(answering(503));

    cycle.runCycle();

    const auto json = withPayload(cycle.beacons(), kJsonPayload);
    ASSERT_EQ(json.size(), 2u);
    EXPECT_GE(json[0].parts(), 2u);
    EXPECT_EQ(cycle.logger->count("Generic server error received"), 1u);
    EXPECT_EQ(cycle.logger->count("Error happened sending a beacon. Retrying in the next cycle"),
              1u);
    EXPECT_EQ(cycle.retries(), 1);
    EXPECT_EQ(cycle.storedTouches(), 0u);
    EXPECT_EQ(cycle.storedBeaconJobs(), 0u);
    EXPECT_EQ(cycle.storedScreenshotJobs(), 0u);
    EXPECT_EQ(cycle.logger->count(kStopped), 0u);
    EXPECT_NE(ReplayCyclePeer::assembly().currentSessionDataSource()->currentSession(), nullptr);

    // What was dropped is not sent by a later cycle.
    cycle.runCycle();
    EXPECT_EQ(cycle.beacons().size(), 2u);
  });
}

TEST(UploadCyclePeerTest, FourFailingCyclesInARowStopRecordingOnTheFourth) {
  inFreshRegistry([] {
    ReplayCyclePeer cycle;
    cycle.peer->setResponder([](const qvx::testing::RecordedRequest&) { return answering(500); });
    const auto session = cycle.startFullSession();
    for (std::int64_t round = 1; round <= 4; ++round) {
      SCOPED_TRACE(round);
      cycle.tap(session, round, round, screen(static_cast<std::uint32_t>(round)));
      cycle.runCycle();
      if (round < 4) {
        EXPECT_EQ(cycle.retries(), round);
        EXPECT_EQ(cycle.logger->count(kStopped), 0u);
      }
    }
    EXPECT_EQ(cycle.retries(), 0);
    EXPECT_EQ(cycle.logger->count("Error happened sending a beacon. Max retries reached."), 1u);
    EXPECT_EQ(cycle.logger->count(kStopped), 1u);
    EXPECT_EQ(cycle.storedSessions(), 0u);
    EXPECT_TRUE(cycle.screenshotFiles().empty());
  });
}

// The upload server sends the uploads on to another origin (another port): nothing of them goes
// there, the send fails as a server answer would, and what it carried stays to be sent later.
TEST(UploadCyclePeerTest, ARedirectToAnotherOriginCarriesNothingThereAndKeepsTheData) {
  for (const int status : {307, 308}) {
    SCOPED_TRACE(status);
    inFreshRegistry([status] {
      ReplayCyclePeer cycle;
      const auto other = qvx::testing::TestPeer::http();
      cycle.peer->redirectEveryRequestTo(*other, status);
      const auto taps = recordTwoScreens(cycle);

      cycle.runCycle();

      EXPECT_TRUE(other->requests().empty());
      const std::size_t refused = cycle.peer->requests().size();
      EXPECT_EQ(refused, 1u);  // the first send failed; nothing came after it
      EXPECT_EQ(cycle.logger->count("Http/https server error with statusCode " +
                                    std::to_string(status)),
                1u);
      EXPECT_EQ(cycle.retries(), 0);
      EXPECT_EQ(cycle.storedTouches(), 3u);
      EXPECT_EQ(cycle.screenshotFiles().size(), 2u);

      // Once the server answers again, the next cycle delivers all of it there.
      cycle.peer->setResponder(
          [](const qvx::testing::RecordedRequest&) { return answering(200); });
      cycle.runCycle();

      EXPECT_TRUE(other->requests().empty());
      const auto all = cycle.beacons();
      const std::vector<ReplayBeacon> later(all.begin() + static_cast<std::ptrdiff_t>(refused),
                                            all.end());
      EXPECT_EQ(touchesIn(withPayload(later, kJsonPayload), *cycle.peer),
                (std::vector<Touch>{{10, 20, taps.firstScreen},
                                    {11, 21, taps.firstScreen},
                                    {30, 40, taps.secondScreen}}));
      std::set<std::string> imagesSeen;
      for (const auto& image : withPayload(later, kImagePayload)) imagesSeen.insert(*image.md5);
      EXPECT_EQ(imagesSeen, (std::set<std::string>{taps.firstScreen, taps.secondScreen}));
      EXPECT_EQ(cycle.storedTouches(), 0u);
      EXPECT_TRUE(cycle.screenshotFiles().empty());
    });
  }
}

// An app screen in the key window of an active app, captured by the framework's capture engine
// as a tap is: the picture goes to the store through the worker. Each capture makes the screen's
// bar longer first, so that every picture differs.
class TappedScreen {
 public:
  TappedScreen() {
    window_->setFrame(platform::CGRectMake(0, 0, 390, 844));
    window_->setBackgroundColor(platform::UIColor::whiteColor());
    auto root = platform::UIViewController::make();
    root->setView(platform::UIView::make(platform::CGRectMake(0, 0, 390, 844)));
    bar_->setBackgroundColor(platform::UIColor::colorWithRed(0.1, 0.3, 0.8, 1));
    root->view()->addSubview(bar_);
    window_->setRootViewController(root);
    window_->makeKeyAndVisible();
    platform::UIApplication::sharedApplication()->becomeActive();
  }

  // A tap at (x, y) of `session`, captured; returns once the capture has handed the event on.
  bool tap(const std::shared_ptr<Session>& session, std::int64_t x, std::int64_t y) {
    bar_->setFrame(platform::CGRectMake(20, 120, 40.0 + 30.0 * static_cast<double>(++taps_), 24));
    std::promise<bool> handedOn;
    ReplayCyclePeer::assembly().eventTracker()->trackFullscreen(
        std::make_shared<TouchEvent>(0.1, x, y, 3.0, false), session,
        [&handedOn] { handedOn.set_value(true); }, [&handedOn] { handedOn.set_value(false); });
    return handedOn.get_future().get();
  }

 private:
  std::shared_ptr<platform::UIWindow> window_ = platform::UIWindow::make();
  std::shared_ptr<platform::UIView> bar_ = platform::UIView::make(platform::CGRectMake(0, 0, 1, 1));
  int taps_ = 0;
};

// A server that sends the headers of its answer at once and then a byte now and then holds the
// upload no longer than the request's deadline, and what the app records meanwhile is stored at
// once, not behind the upload. Once the server answers again, the next cycle sends every touch and
// every screenshot, each once.
TEST(UploadCyclePeerTest, ADrippedAnswerHoldsTheUploadToItsDeadlineWhileTapsAreStored) {
  inFreshRegistry([] {
    ReplayCyclePeer cycle;
    const auto session = cycle.startFullSession();
    const auto first = screen(1);
    cycle.tap(session, 10, 20, first);
    cycle.peer->enqueueReplay(ScriptedAnswer::dripping(200));
    const auto worker = ReplayCyclePeer::assembly().worker();
    worker->addOperation(ReplayCyclePeer::assembly().schedulerFlowOperationFactory()->makeOperation(
        SchedulerFlowOperationType::createSchedulerFlow));
    ASSERT_TRUE(cycle.peer->waitForRequests(1));

    // While the answer drips, three taps are captured and stored.
    TappedScreen app;
    for (std::int64_t x = 1; x <= 3; ++x) ASSERT_TRUE(app.tap(session, x, 100));
    const bool stored = platform::RunLoop::main().runUntil(
        [&] { return cycle.storedTouches() == 4 && cycle.screenshotFiles().size() == 4; }, 3);
    EXPECT_TRUE(stored) << "stored behind the upload: " << cycle.storedTouches() << " touches";
    EXPECT_EQ(cycle.peer->requests().size(), 1u);

    // The upload ends at its deadline, and the worker with it; the clock stays there.
    EXPECT_TRUE(qvx::testing::advanceWhileDripping(cycle.clock(), *cycle.peer,
                                                   ReplayLimits::kRequestDeadlineSeconds));
    const bool ended = platform::RunLoop::main().runUntil(
        [&] { return worker->operationCount() == 0; }, 3);
    ASSERT_TRUE(ended) << "held past its deadline";
    const std::string url = cycle.peer->baseURL() + cycle.peer->requests()[0].target;
    EXPECT_EQ(cycle.logger->count("Request to " + url +
                                  " cancelled: The request did not end within 60 seconds"),
              1u);
    EXPECT_EQ(cycle.retries(), 0);
    EXPECT_EQ(cycle.storedTouches(), 4u);

    // The server answers again.
    cycle.runCycle();
    const auto all = cycle.beacons();
    const std::vector<ReplayBeacon> later(all.begin() + 1, all.end());
    auto touches = touchesIn(withPayload(later, kJsonPayload), *cycle.peer);
    std::sort(touches.begin(), touches.end());
    ASSERT_EQ(touches.size(), 4u);
    EXPECT_EQ(touches[3], (Touch{10, 20, CommonCryptoWrapper::md5(first)}));
    std::map<std::string, std::set<std::string>> sendsOf;  // md5 -> beacon identifiers
    for (const auto& image : withPayload(later, kImagePayload)) {
      sendsOf[*image.md5].insert(*image.identifier);
    }
    std::set<std::string> shown;
    for (const auto& touch : touches) shown.insert(std::get<2>(touch));
    EXPECT_EQ(shown.size(), 4u);
    for (const auto& md5 : shown) EXPECT_EQ(sendsOf[md5].size(), 1u) << md5;
    EXPECT_EQ(sendsOf.size(), 4u);
    EXPECT_EQ(cycle.storedTouches(), 0u);
    EXPECT_TRUE(cycle.screenshotFiles().empty());
  });
}

}  // namespace
}  // namespace qvx::replay
