#include "examples/demo-app/replay_demo.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Startup/qvx_replay_agent_channel.h"
#include "examples/demo-app/demo_support.h"
#include "platform/crypto/md5.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_content_views.h"
#include "platform/uikit/ui_label.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_touch.h"
#include "platform/uikit/ui_view_controller.h"
#include "platform/uikit/ui_window.h"
#include "tests/support/test_peer.h"

namespace demo {
namespace {

struct LaunchScreen {
  std::shared_ptr<platform::UIWindow> window;
  std::shared_ptr<platform::UILabel> greeting;
  std::shared_ptr<platform::UIView> progress;
  // The pictures the replay framework had stored before the screen was shown, by file name.
  std::map<std::string, std::uintmax_t> storedBefore;
};

LaunchScreen& launchScreen() {
  static LaunchScreen screen;
  return screen;
}

// Where the replay framework keeps the pictures it stores, in the app's sandbox.
std::filesystem::path replayPicturesFolder() {
  return std::filesystem::path(platform::AppSandbox::homeDirectory()) / "Library" /
         "Application Support" / "QuorvaneSessionReplay2" / "tmp";
}

bool isJpegFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  char start[2] = {};
  return file.read(start, 2) && static_cast<unsigned char>(start[0]) == 0xFF &&
         static_cast<unsigned char>(start[1]) == 0xD8;
}

// The JPEG files of the folder, by name, with their sizes.
std::map<std::string, std::uintmax_t> storedJpegs() {
  std::map<std::string, std::uintmax_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(replayPicturesFolder(), error)) {
    if (entry.is_regular_file(error) && isJpegFile(entry.path())) {
      found[entry.path().filename().string()] = entry.file_size(error);
    }
  }
  return found;
}

// Runs the main loop until a JPEG that `known` does not hold is stored; adds it to `known` and
// answers its size.
std::optional<std::uintmax_t> waitForANewJpeg(std::map<std::string, std::uintmax_t>& known) {
  std::optional<std::uintmax_t> size;
  platform::RunLoop::main().runUntil(
      [&] {
        for (const auto& [name, bytes] : storedJpegs()) {
          if (!known.contains(name)) {
            known[name] = bytes;
            size = bytes;
            return true;
          }
        }
        return false;
      },
      kPatienceSeconds);
  return size;
}

// How long the upload step waits at most for the replay beacons of its taps.
constexpr double kReplayUploadPatienceSeconds = 15.0;

// The step's taps, in window points: one on each screen.
constexpr std::pair<std::int64_t, std::int64_t> kReplayTaps[] = {{123, 321}, {234, 432}};

// Replay beacon types as they are sent.
constexpr std::uint8_t kReplayJsonBeacon = 0;
constexpr std::uint8_t kReplayImageBeacon = 1;

// What the replay beacons at the peer add up to, read from one snapshot of its requests.
struct ReplayDelivery {
  std::size_t accepted = 0;     // replay beacons the peer could read
  std::size_t refused = 0;      // replay beacons it answered 400
  std::size_t screenshots = 0;  // pictures whose joined parts have the MD5 they are named by
  std::size_t differing = 0;    // pictures whose joined parts have another MD5
  std::size_t incomplete = 0;   // beacons of which some part has not arrived exactly once
  std::size_t events = 0;       // events of the session documents
  std::set<std::pair<std::int64_t, std::int64_t>> touches;  // where the touch events were
  std::set<std::string> pictures;         // the MD5 ids of the pictures that arrived whole
  std::set<std::string> picturesOfTaps;   // pictures named by a document that holds a step tap

  bool tapsArrived() const {
    for (const auto& tap : kReplayTaps) {
      if (!touches.contains(tap)) return false;
    }
    return true;
  }
  // Whether the step's taps and the pictures sent beside them are all in, each beacon whole.
  bool settled() const {
    if (!tapsArrived() || incomplete > 0) return false;
    for (const auto& id : picturesOfTaps) {
      if (!pictures.contains(id)) return false;
    }
    return true;
  }
};

std::string lowerHexMD5(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const platform::MD5Digest digest = platform::md5(std::span(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  std::string text;
  for (const std::uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

// Adds the events of one session document ({"windows": [{"views": [{"events": [...]}]}]}).
void readSessionDocument(const std::string& payload, ReplayDelivery& delivery) {
  const auto document = nlohmann::json::parse(payload, nullptr, false);
  if (!document.is_object() || !document.contains("windows") || !document["windows"].is_array()) {
    return;
  }
  std::set<std::string> named;
  bool holdsATap = false;
  for (const auto& window : document["windows"]) {
    if (!window.is_object() || !window.contains("views") || !window["views"].is_array()) continue;
    for (const auto& view : window["views"]) {
      if (!view.is_object() || !view.contains("events") || !view["events"].is_array()) continue;
      for (const auto& event : view["events"]) {
        ++delivery.events;
        if (!event.is_object()) continue;
        if (event.contains("screenshotId") && event["screenshotId"].is_string()) {
          named.insert(event["screenshotId"].get<std::string>());
        }
        if (event.value("type", std::string()) != "touch" || !event.contains("x") ||
            !event.contains("y") || !event["x"].is_number_integer() ||
            !event["y"].is_number_integer()) {
          continue;
        }
        const std::pair<std::int64_t, std::int64_t> at{event["x"].get<std::int64_t>(),
                                                       event["y"].get<std::int64_t>()};
        delivery.touches.insert(at);
        for (const auto& tap : kReplayTaps) holdsATap = holdsATap || tap == at;
      }
    }
  }
  if (holdsATap) delivery.picturesOfTaps.insert(named.begin(), named.end());
}

ReplayDelivery readReplayDelivery(const std::vector<qvx::testing::RecordedRequest>& requests) {
  ReplayDelivery delivery;
  // Each beacon once, by its identifier: its type and the MD5 its picture is named by.
  std::map<std::string, std::pair<std::optional<std::uint8_t>, std::optional<std::string>>> beacons;
  for (const auto& request : requests) {
    if (!request.isReplayBeacon) continue;
    if (!request.replayBeacon) {
      ++delivery.refused;
      continue;
    }
    ++delivery.accepted;
    const auto& beacon = *request.replayBeacon;
    auto& [type, md5] = beacons[beacon.identifier.value_or("")];
    if (!type) type = beacon.type;
    if (!md5) md5 = beacon.md5;
  }
  for (const auto& [identifier, kind] : beacons) {
    const auto& [type, md5] = kind;
    if (type != kReplayJsonBeacon && type != kReplayImageBeacon) continue;
    const auto payload = qvx::testing::joinedReplayPayload(requests, identifier);
    if (!payload) {
      ++delivery.incomplete;
    } else if (type == kReplayJsonBeacon) {
      readSessionDocument(*payload, delivery);
    } else if (md5 && lowerHexMD5(*payload) == *md5) {
      ++delivery.screenshots;
      delivery.pictures.insert(*md5);
    } else {
      ++delivery.differing;
    }
  }
  return delivery;
}

// A screen of the app for the upload step: a bar whose length names the run (texts are masked in
// the pictures, so only its length tells them from an earlier run's) and a caption.
std::shared_ptr<platform::UIViewController> replayUploadScreen(const std::string& caption,
                                                               double red, double green) {
  auto screen = platform::UIViewController::make();
  screen->setTitle(caption);
  screen->setView(platform::UIView::make(platform::CGRectMake(0, 0, 390, 844)));
  screen->view()->setBackgroundColor(platform::UIColor::whiteColor());
  auto label = platform::UILabel::make(caption);
  label->setFrame(platform::CGRectMake(20, 100, 350, 40));
  screen->view()->addSubview(label);
  auto bar = platform::UIView::make(platform::CGRectMake(20, 200, 40.0 + ::getpid() % 320, 24));
  bar->setBackgroundColor(platform::UIColor::colorWithRed(red, green, 0.5, 1));
  screen->view()->addSubview(bar);
  return screen;
}

}  // namespace

bool showLaunchScreen() {
  auto& screen = launchScreen();
  screen.storedBefore = storedJpegs();
  auto root = platform::UIViewController::make();
  root->setView(platform::UIView::make(platform::CGRectMake(0, 0, 390, 844)));
  screen.greeting = platform::UILabel::make("Welcome back " + std::to_string(::getpid()));
  screen.greeting->setFrame(platform::CGRectMake(20, 100, 350, 40));
  root->view()->addSubview(screen.greeting);
  root->view()->addSubview(
      platform::UITextField::make("4111 1111 1111 1111", platform::CGRectMake(20, 160, 350, 44)));
  // Texts are masked in the pictures; the progress bar is not, and its length names the run too.
  screen.progress =
      platform::UIView::make(platform::CGRectMake(20, 230, 50.0 + ::getpid() % 300, 12));
  screen.progress->setBackgroundColor(platform::UIColor::colorWithRed(0.1, 0.4, 0.9, 1));
  root->view()->addSubview(screen.progress);
  screen.window = platform::UIWindow::make();
  screen.window->setFrame(platform::CGRectMake(0, 0, 390, 844));
  screen.window->setBackgroundColor(platform::UIColor::whiteColor());
  screen.window->setRootViewController(root);
  screen.window->makeKeyAndVisible();
  platform::printLine("  launch screen: " + *screen.greeting->text());
  return platform::UIApplication::sharedApplication()->keyWindow() == screen.window;
}

bool callReplayAgentClassMethod(const char* selectorName) {
  platform::Class* agent = platform::NSClassFromString("QuorvaneSessionReplay.AgentManager");
  if (agent == nullptr) return false;
  const platform::Sel selector = platform::NSSelectorFromString(selectorName);
  platform::callImplementation<void>(
      platform::method_getImplementation(platform::class_getClassMethod(agent, selector)), agent,
      selector);
  return true;
}

bool takeOneScreenshot() {
  auto& screen = launchScreen();
  const auto start = waitForANewJpeg(screen.storedBefore);
  flushLog();
  platform::printLine(start ? "  startSession event: stored JPEG of " + std::to_string(*start) +
                                  " bytes"
                            : std::string("  no startSession picture was stored"));
  // A changed screen, so that the app's picture is a file of its own.
  screen.greeting->setText(*screen.greeting->text() + ", card saved");
  screen.progress->setBackgroundColor(platform::UIColor::colorWithRed(0.1, 0.7, 0.3, 1));
  const bool called = callReplayAgentClassMethod("takeScreenshot");
  const auto custom = called ? waitForANewJpeg(screen.storedBefore) : std::nullopt;
  platform::printLine(custom ? "  Custom Screenshot event: stored JPEG of " +
                                   std::to_string(*custom) + " bytes"
                             : std::string("  no Custom Screenshot picture was stored"));
  screen = LaunchScreen{};
  return start && custom;
}

bool waitForTheReplayStart() {
  const auto channel = qvx::QVXReplayAgentChannel::sharedInstance();
  platform::RunLoop::main().runUntil(
      [&] {
        const int32_t state = channel->replayAgentState();
        return state != qvx::QVXReplayAgentStateNotLaunched &&
               state != qvx::QVXReplayAgentStateLaunching;
      },
      kPatienceSeconds);
  const int32_t state = channel->replayAgentState();
  platform::printLine("  replay channel state: " + std::to_string(state) +
                      (state == qvx::QVXReplayAgentStateStarted ? " (started)" : " (not started)"));
  return state == qvx::QVXReplayAgentStateStarted;
}

bool waitForTheReplayState(const qvx::testing::TestPeer& peer) {
  const auto carried = [&peer]() -> std::optional<std::string> {
    for (const auto& request : peer.requests()) {
      if (!isClassicBeacon(request)) continue;
      if (auto state = replayStateOfBeacon(*request.inflatedBody)) return state;
    }
    return std::nullopt;
  };
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatienceSeconds);
  while (!carried() && std::chrono::steady_clock::now() < giveUp) {
    qvx::Quorvane::flushEvents();
    platform::RunLoop::main().runUntil([&] { return carried().has_value(); }, 1.0);
  }
  const auto state = carried();
  platform::printLine(state ? "  a beacon carries sr=" + *state : "  no beacon carries sr");
  return state.has_value();
}

bool runReplayUpload(const qvx::testing::TestPeer& peer, platform::UIApplication& app) {
  using platform::printLine;
  auto& runLoop = platform::RunLoop::main();
  const auto previousKey = app.keyWindow();
  auto navigation = platform::UINavigationController::make(
      replayUploadScreen("Basket " + std::to_string(::getpid()), 0.9, 0.3));
  auto window = platform::UIWindow::make();
  window->setFrame(platform::CGRectMake(0, 0, 390, 844));
  window->setRootViewController(navigation);
  window->makeKeyAndVisible();
  platform::TouchDriver fingers(window);
  const auto tap = [&fingers](std::pair<std::int64_t, std::int64_t> at) {
    printLine("  tap at " + std::to_string(at.first) + "," + std::to_string(at.second));
    fingers.tap({static_cast<double>(at.first), static_cast<double>(at.second)});
  };
  printLine("  screen: basket");
  tap(kReplayTaps[0]);
  navigation->pushViewController(replayUploadScreen("Delivery", 0.2, 0.8), false);
  printLine("  screen: delivery");
  tap(kReplayTaps[1]);
  // Moving to the background runs one upload cycle of the replay framework.
  app.enterBackground();
  app.enterForeground();
  printLine("  background and back");

  ReplayDelivery delivery;
  std::size_t seen = 0;
  const bool settled = runLoop.runUntil(
      [&] {
        // Reads the peer again only when something new arrived.
        if (!peer.waitForRequests(seen + 1, 0)) return false;
        const auto requests = peer.requests();
        seen = requests.size();
        delivery = readReplayDelivery(requests);
        return delivery.settled();
      },
      kReplayUploadPatienceSeconds);
  if (!settled) delivery = readReplayDelivery(peer.requests());
  if (previousKey) previousKey->makeKeyAndVisible();

  printLine("  replay: beacons " + std::to_string(delivery.accepted) + ", screenshots " +
            std::to_string(delivery.screenshots) + ", events " + std::to_string(delivery.events));
  printLine(std::string("  the step's taps among the events: ") +
            (delivery.tapsArrived() ? "yes" : "no"));
  if (delivery.incomplete > 0) {
    printLine("  replay beacons with parts missing: " + std::to_string(delivery.incomplete));
  }
  if (delivery.accepted == 0) printLine("  no replay beacon arrived");
  if (delivery.refused > 0) {
    printLine("  replay beacons refused: " + std::to_string(delivery.refused));
  }
  if (delivery.differing > 0) {
    printLine("  screenshots whose bytes differ from their MD5: " +
              std::to_string(delivery.differing));
  }
  return delivery.accepted > 0 && delivery.refused == 0 && delivery.differing == 0;
}

}  // namespace demo
