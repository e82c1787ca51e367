#include "examples/demo-app/replay_demo.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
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
#include "examples/demo-app/app_look.h"
#include "examples/demo-app/demo_support.h"
#include "examples/demo-app/replay_walkthrough.h"
#include "platform/crypto/md5.h"
#include "platform/foundation/values/date.h"
#include "platform/graphics/image_codec.h"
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

// Replay beacon types as they are sent.
constexpr std::uint8_t kReplayJsonBeacon = 0;
constexpr std::uint8_t kReplayImageBeacon = 1;

// Where a screenshot was first used: the region of the window it shows (window points) and when.
struct ScreenshotUse {
  platform::CGRect region{};
  std::int64_t startTime = 0;
};

// What the replay beacons at the peer add up to, read from one snapshot of its requests.
struct ReplayDelivery {
  std::size_t accepted = 0;     // replay beacons the peer could read
  std::size_t refused = 0;      // replay beacons it answered 400
  std::size_t screenshots = 0;  // pictures whose joined parts have the MD5 they are named by
  std::size_t differing = 0;    // pictures whose joined parts have another MD5
  std::size_t incomplete = 0;   // beacons of which some part has not arrived exactly once
  std::size_t inParts = 0;      // pictures sent in more than one part
  std::size_t events = 0;       // events of the session documents
  std::map<std::string, std::size_t> kinds;          // events by kind, from `since` on
  std::map<std::string, std::string> pictures;       // MD5 id -> the picture's bytes
  std::map<std::string, ScreenshotUse> uses;         // MD5 id -> its first use
  std::set<std::string> named;                       // pictures named by events from `since` on
  std::vector<std::string> inputValues;              // values of the input events
  std::vector<std::string> documents;                // every session document, as sent

  // Whether the walk's kinds, its screenshot sent in parts and every picture its events name are
  // in, each beacon whole. A capture that waits for its screen to settle can miss the first upload
  // cycle: the caller runs another until it arrives.
  bool settled(const std::set<std::string>& drivenKinds) const {
    if (incomplete > 0 || inParts == 0) return false;
    for (const auto& kind : drivenKinds) {
      if (!kinds.contains(kind)) return false;
    }
    for (const auto& id : named) {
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

std::optional<platform::CGRect> coordOf(const nlohmann::json& view) {
  if (!view.contains("coord") || !view["coord"].is_array() || view["coord"].size() != 4) {
    return std::nullopt;
  }
  double c[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (!view["coord"][i].is_number()) return std::nullopt;
    c[i] = view["coord"][i].get<double>();
  }
  return platform::CGRectMake(c[0], c[1], c[2], c[3]);
}

// Adds the events of one session document ({"windows": [{"views": [{"coord": [...], "events":
// [...]}]}]}); kinds and named pictures count from `since` (milliseconds since 1970) on.
void readSessionDocument(const std::string& payload, std::int64_t since, ReplayDelivery& delivery) {
  delivery.documents.push_back(payload);
  const auto document = nlohmann::json::parse(payload, nullptr, false);
  if (!document.is_object() || !document.contains("windows") || !document["windows"].is_array()) {
    return;
  }
  for (const auto& window : document["windows"]) {
    if (!window.is_object() || !window.contains("views") || !window["views"].is_array()) continue;
    for (const auto& view : window["views"]) {
      if (!view.is_object() || !view.contains("events") || !view["events"].is_array()) continue;
      const auto region = coordOf(view);
      for (const auto& event : view["events"]) {
        ++delivery.events;
        if (!event.is_object()) continue;
        const std::string type = event.value("type", std::string());
        const std::int64_t start =
            event.contains("startTime") && event["startTime"].is_number_integer()
                ? event["startTime"].get<std::int64_t>()
                : 0;
        if (type.starts_with("input") && event.contains("value") && event["value"].is_string()) {
          delivery.inputValues.push_back(event["value"].get<std::string>());
        }
        if (start >= since) ++delivery.kinds[type];
        if (!event.contains("screenshotId") || !event["screenshotId"].is_string()) continue;
        const std::string id = event["screenshotId"].get<std::string>();
        if (start >= since) delivery.named.insert(id);
        auto [use, added] = delivery.uses.try_emplace(id);
        if (region && (added || start < use->second.startTime)) {
          use->second = ScreenshotUse{*region, start};
        }
      }
    }
  }
}

ReplayDelivery readReplayDelivery(const std::vector<qvx::testing::RecordedRequest>& requests,
                                  std::int64_t since) {
  ReplayDelivery delivery;
  // Each beacon once, by its identifier: its type, the MD5 its picture is named by, its parts.
  struct Kind {
    std::optional<std::uint8_t> type;
    std::optional<std::string> md5;
    std::uint32_t parts = 1;
  };
  std::map<std::string, Kind> beacons;
  for (const auto& request : requests) {
    if (!request.isReplayBeacon) continue;
    if (!request.replayBeacon) {
      ++delivery.refused;
      continue;
    }
    ++delivery.accepted;
    const auto& beacon = *request.replayBeacon;
    auto& kind = beacons[beacon.identifier.value_or("")];
    if (!kind.type) kind.type = beacon.type;
    if (!kind.md5) kind.md5 = beacon.md5;
    kind.parts = std::max(kind.parts, beacon.parts());
  }
  for (const auto& [identifier, kind] : beacons) {
    if (kind.type != kReplayJsonBeacon && kind.type != kReplayImageBeacon) continue;
    const auto payload = qvx::testing::joinedReplayPayload(requests, identifier);
    if (!payload) {
      ++delivery.incomplete;
    } else if (kind.type == kReplayJsonBeacon) {
      readSessionDocument(*payload, since, delivery);
    } else if (kind.md5 && lowerHexMD5(*payload) == *kind.md5) {
      ++delivery.screenshots;
      if (kind.parts > 1) ++delivery.inParts;
      delivery.pictures[*kind.md5] = *payload;
    } else {
      ++delivery.differing;
    }
  }
  return delivery;
}

// The typed texts that reach the server in clear: in any session document, or as a character
// of an input event's value other than the stars and separators masking keeps.
std::vector<std::string> typedInClear(const ReplayDelivery& delivery,
                                      const std::vector<std::string>& typed) {
  std::set<std::string> found;
  for (const auto& text : typed) {
    for (const auto& document : delivery.documents) {
      if (document.find(text) != std::string::npos) found.insert(text);
    }
    for (const auto& value : delivery.inputValues) {
      for (const char c : value) {
        if (std::isalnum(static_cast<unsigned char>(c)) && text.find(c) != std::string::npos) {
          found.insert(text);
        }
      }
    }
  }
  return {found.begin(), found.end()};
}

// The screen on show at `time` (milliseconds since 1970): the last one noted before it.
const ShownScreen* screenAt(std::int64_t time) {
  const ShownScreen* found = nullptr;
  for (const auto& screen : shownScreens()) {
    if (screen.since <= time) found = &screen;
  }
  return found;
}

// What one picture holds where its screen's masked views lie.
struct MaskReading {
  std::size_t rectangles = 0;  // masked rectangles inside the picture
  std::size_t leaking = 0;     // of them, those holding a pixel that is not the mask colour
  std::optional<platform::CGRect> firstLeaking;  // in window points
};

// Reads the masked rectangles of one layout of the screen in the picture of `region`. A PNG is
// exact, so every pixel of a rectangle (transparent ones aside) must have the mask's colour; a
// JPEG smears each block it codes across the edges in it, so there the pixels of the blocks that
// lie wholly inside a rectangle must be near it.
MaskReading readMasks(const platform::Bitmap& picture, bool exact, platform::CGRect region,
                      const ShownScreen& layout) {
  MaskReading reading;
  for (const auto& [rect, red, green, blue] : layout.masked) {
    const double left = std::max(rect.origin.x, region.origin.x) - region.origin.x;
    const double top = std::max(rect.origin.y, region.origin.y) - region.origin.y;
    const double right =
        std::min(rect.origin.x + rect.size.width, region.origin.x + region.size.width) -
        region.origin.x;
    const double bottom =
        std::min(rect.origin.y + rect.size.height, region.origin.y + region.size.height) -
        region.origin.y;
    if (right - left < 1 || bottom - top < 1) continue;
    const auto x0 = static_cast<std::int64_t>(std::ceil(left));
    const auto y0 = static_cast<std::int64_t>(std::ceil(top));
    const auto x1 =
        std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(right)), picture.width);
    const auto y1 =
        std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(bottom)), picture.height);
    // A JPEG codes brightness in blocks of 8 x 8 pixels and colour in blocks of 16 x 16: only the
    // blocks wholly inside the rectangle are free of what lies around it.
    const auto inside = [&](std::int64_t x, std::int64_t y, std::int64_t block) {
      const std::int64_t bx = x / block * block, by = y / block * block;
      return bx >= x0 && by >= y0 && bx + block <= x1 && by + block <= y1;
    };
    const auto luma = [](int r, int g, int b) { return (299 * r + 587 * g + 114 * b) / 1000; };
    bool checked = false;
    bool leaks = false;
    for (std::int64_t y = y0; y < y1 && !leaks; ++y) {
      for (std::int64_t x = x0; x < x1 && !leaks; ++x) {
        const std::uint8_t* pixel = &picture.rgba[(static_cast<std::size_t>(y) * picture.width +
                                                   static_cast<std::size_t>(x)) * 4];
        if (pixel[3] == 0) continue;
        const int dr = std::abs(pixel[0] - red), dg = std::abs(pixel[1] - green),
                  db = std::abs(pixel[2] - blue);
        if (exact) {
          checked = true;
          leaks = std::max({dr, dg, db}) > 1;
        } else if (inside(x, y, 16)) {
          checked = true;
          leaks = std::max({dr, dg, db}) > 48;
        } else if (inside(x, y, 8)) {
          checked = true;
          leaks = std::abs(luma(pixel[0], pixel[1], pixel[2]) - luma(red, green, blue)) > 40;
        }
      }
    }
    if (!checked) continue;
    ++reading.rectangles;
    if (leaks && ++reading.leaking == 1) reading.firstLeaking = rect;
  }
  return reading;
}

// The masks of the picture against every layout noted for its screen (a screen's content moves
// when it scrolls): the layout that fits best.
MaskReading readMasksOfScreen(const platform::Bitmap& picture, bool exact, platform::CGRect region,
                              const ShownScreen& screen) {
  std::optional<MaskReading> best;
  for (const auto& layout : shownScreens()) {
    if (layout.name != screen.name || !layout.checked) continue;
    const MaskReading reading = readMasks(picture, exact, region, layout);
    if (!best || reading.leaking < best->leaking ||
        (reading.leaking == best->leaking && reading.rectangles > best->rectangles)) {
      best = reading;
    }
  }
  return best.value_or(MaskReading{});
}

std::string timeOfDay(std::int64_t milliseconds) {
  const auto seconds = static_cast<std::time_t>(milliseconds / 1000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d.%03d", parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(milliseconds % 1000));
  return text;
}

// Writes every picture the peer received whole into `folder`, named by the time of its first
// use, its screen and its id, and prints one line for each; answers how many have a masked
// rectangle that holds a pixel not of the mask colour (or do not decode).
std::size_t writeAndCheckScreenshots(const ReplayDelivery& delivery, const std::string& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder, ignored);
  platform::printLine("  replay screens: " + folder);
  // In the order they were taken.
  std::vector<std::pair<std::int64_t, std::string>> order;
  for (const auto& [id, bytes] : delivery.pictures) {
    const auto use = delivery.uses.find(id);
    order.emplace_back(use == delivery.uses.end() ? 0 : use->second.startTime, id);
  }
  std::sort(order.begin(), order.end());
  std::size_t failing = 0;
  for (const auto& [time, id] : order) {
    const std::string& bytes = delivery.pictures.at(id);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const bool png = bytes.size() > 4 && bytes.compare(1, 3, "PNG") == 0;
    const auto picture = platform::decodeImage(data, bytes.size());
    const ShownScreen* screen = screenAt(time);
    const std::string name = screen ? screen->name : "launch";
    // Written decoded, as PNG, which every viewer opens.
    const std::string file = timeOfDay(time) + "-" + name + "-" + id.substr(0, 12) + ".png";
    const auto written = picture ? platform::encodePNG(*picture) : std::nullopt;
    if (!written) {
      platform::printLine("    " + id + ": does not decode");
      ++failing;
      continue;
    }
    std::ofstream(std::filesystem::path(folder) / file, std::ios::binary)
        .write(reinterpret_cast<const char*>(written->data()),
               static_cast<std::streamsize>(written->size()));
    std::string line = "    " + file + ": " + name + ", " + std::to_string(picture->width) + "x" +
                       std::to_string(picture->height) + ", sent as " + (png ? "PNG" : "JPEG") +
                       " of " + std::to_string(bytes.size() / 1024) + " KiB";
    const auto use = delivery.uses.find(id);
    if (screen && screen->checked && use != delivery.uses.end()) {
      const MaskReading reading = readMasksOfScreen(*picture, png, use->second.region, *screen);
      line += ", masked rectangles " + std::to_string(reading.rectangles);
      if (reading.leaking > 0) {
        const auto& at = *reading.firstLeaking;
        line += ", " + std::to_string(reading.leaking) + " showing what they hide (the first at " +
                std::to_string(static_cast<int>(at.origin.x)) + "," +
                std::to_string(static_cast<int>(at.origin.y)) + " " +
                std::to_string(static_cast<int>(at.size.width)) + "x" +
                std::to_string(static_cast<int>(at.size.height)) + ")";
        ++failing;
      }
    }
    platform::printLine(line);
  }
  return failing;
}

}  // namespace

bool showLaunchScreen() {
  auto& screen = launchScreen();
  screen.storedBefore = storedJpegs();
  auto root = platform::UIViewController::make();
  root->setView(platform::UIView::make(platform::CGRectMake(0, 0, 390, 844)));
  dressScreen(*root, "Welcome");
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
  noteShownScreen("launch", *root->view());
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
  noteShownScreen("launch", *screen.window);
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
  const auto since =
      static_cast<std::int64_t>(platform::Date::now().timeIntervalSince1970() * 1000);
  ReplayWalkthrough walk;
  const bool walked = walkThroughTheApp(walk);
  waitUntilTheReplayStoredItsCaptures();
  // Moving to the background runs one upload cycle of the replay framework.
  app.enterBackground();
  app.enterForeground();
  printLine("  background and back");

  ReplayDelivery delivery;
  std::size_t seen = 0;
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatienceSeconds);
  bool settled = false;
  while (!settled && std::chrono::steady_clock::now() < giveUp) {
    settled = runLoop.runUntil(
        [&] {
          // Reads the peer again only when something new arrived.
          if (!peer.waitForRequests(seen + 1, 0)) return false;
          const auto requests = peer.requests();
          seen = requests.size();
          delivery = readReplayDelivery(requests, since);
          return delivery.settled(walk.kinds);
        },
        5.0);
    // What was stored after the cycle began goes with the next one.
    if (!settled) callReplayAgentClassMethod("uploadData");
  }
  delivery = readReplayDelivery(peer.requests(), since);
  // The replay's store sends nothing more of what it holds: its worker has nothing left to do.
  waitUntilTheReplayStoredItsCaptures();
  noteShownScreenName("app");
  if (previousKey) previousKey->makeKeyAndVisible();
  walk.window->setHidden(true);

  printLine("  replay: beacons " + std::to_string(delivery.accepted) + ", screenshots " +
            std::to_string(delivery.screenshots) + " (" + std::to_string(delivery.inParts) +
            " sent in parts), events " + std::to_string(delivery.events));
  const std::string home = platform::AppSandbox::homeDirectory();
  const std::size_t showing = writeAndCheckScreenshots(delivery, home + "/replay-screens");
  std::string kinds;
  for (const auto& [kind, count] : delivery.kinds) {
    kinds += (kinds.empty() ? "" : ", ") + kind + " " + std::to_string(count);
  }
  printLine("  events of this step by kind: " + kinds);
  std::string missing;
  for (const auto& kind : walk.kinds) {
    if (!delivery.kinds.contains(kind)) missing += " " + kind;
  }
  if (!missing.empty()) printLine("  kinds the step drove that did not arrive:" + missing);
  const auto leaked = typedInClear(delivery, walk.typed);
  for (const auto& text : leaked) printLine("  typed text that reached the server in clear: " + text);
  if (delivery.inParts == 0) printLine("  no screenshot was sent in parts");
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
  if (showing > 0) {
    printLine("  screenshots whose masks show what they hide: " + std::to_string(showing));
  }
  return walked && settled && delivery.accepted > 0 && delivery.refused == 0 &&
         delivery.differing == 0 && missing.empty() && leaked.empty() && delivery.inParts > 0 &&
         showing == 0;
}

}  // namespace demo
