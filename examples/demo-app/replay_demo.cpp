#include "examples/demo-app/replay_demo.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Startup/qvx_replay_agent_channel.h"
#include "examples/demo-app/demo_support.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_content_views.h"
#include "platform/uikit/ui_label.h"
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
  platform::Class* agent = platform::NSClassFromString("QuorvaneSessionReplay.AgentManager");
  const platform::Sel selector = platform::NSSelectorFromString("takeScreenshot");
  if (agent) {
    platform::callImplementation<void>(
        platform::method_getImplementation(platform::class_getClassMethod(agent, selector)), agent,
        selector);
  }
  const auto custom = agent ? waitForANewJpeg(screen.storedBefore) : std::nullopt;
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

}  // namespace demo
