#include "examples/demo-app/replay_only_run.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_runtime_properties.h"
#include "examples/demo-app/agent_log.h"
#include "examples/demo-app/demo_support.h"
#include "examples/demo-app/replay_demo.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/kernel/library_load.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_touch.h"
#include "platform/uikit/ui_view_controller.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/session.h"

namespace demo {
namespace {

using platform::printLine;

volatile std::sig_atomic_t replayOnlyStopAsked = 0;

// Tiles of each screen's mosaic.
constexpr int kMosaicRows = 65;
constexpr int kMosaicColumns = 34;
constexpr double kMosaicTile = 10.3;
// Taps on each screen, in rows and columns.
constexpr int kTapRows = 8;
constexpr int kTapColumns = 6;

void askReplayOnlyToStop(int) { replayOnlyStopAsked = 1; }

// Counts this run in the home folder; answers its number, 1 for the first run.
int nextRunNumber(const std::string& home) {
  const std::string counter = home + "/replay-only-runs";
  int runs = 0;
  {
    std::ifstream in(counter);
    in >> runs;
  }
  std::filesystem::create_directories(home);
  std::ofstream(counter, std::ios::trunc) << runs + 1 << "\n";
  return runs + 1;
}

// The names of the screenshot files the replay framework has stored (each named by its MD5).
std::set<std::string> storedScreenshotNames() {
  const std::filesystem::path folder = std::filesystem::path(platform::AppSandbox::homeDirectory()) /
                                       "Library" / "Application Support" / "QuorvaneSessionReplay2" /
                                       "tmp";
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // A file still being written has a hidden temporary name.
    if (entry.is_regular_file(error) && !name.starts_with('.')) names.insert(name);
  }
  return names;
}

// Pumps the main run loop until a screenshot file that `known` lacks is stored; adds the new ones.
bool waitForNewScreenshots(std::set<std::string>& known) {
  return platform::RunLoop::main().runUntil(
      [&known] {
        bool added = false;
        for (const auto& name : storedScreenshotNames()) added = known.insert(name).second || added;
        return added;
      },
      kPatienceSeconds);
}

// Every recorded event is stored once the replay worker has run all it was given: its queues are
// empty. (An upload of the timer's may be running; it ends, as the server answers.)
bool waitUntilTheRecordingIsStored() {
  const auto worker = qvx::replay::Assembly::shared().worker();
  return platform::RunLoop::main().runUntil([&worker] { return worker->operationCount() == 0; },
                                            kPatienceSeconds);
}

bool currentReplaySessionIsFull() {
  const auto source = qvx::replay::Assembly::shared().currentSessionDataSource();
  const auto session = source ? source->currentSession() : nullptr;
  return session && session->state() == qvx::replay::SessionState::full;
}

// The agent sends a beacon; the server's answer carries the replay configuration, which makes the
// session record in full. Flushes until it does.
bool waitForAFullReplaySession() {
  const auto giveUp =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatienceSeconds);
  while (!currentReplaySessionIsFull() && std::chrono::steady_clock::now() < giveUp) {
    qvx::Quorvane::flushEvents();
    platform::RunLoop::main().runUntil(currentReplaySessionIsFull, 1.0);
  }
  return currentReplaySessionIsFull();
}

// An app screen whose bar's length names the run, so that its pictures differ from those of other
// runs.
std::shared_ptr<platform::UIViewController> makeReplayOnlyScreen(const char* className, int run,
                                                       std::shared_ptr<platform::UIColor> colour) {
  platform::Class* cls = platform::objc_getClass(className);
  if (cls == nullptr) {
    cls = platform::ClassBuilder<>(className, platform::UIViewController::staticClass())
              .image(platform::kAppExecutableImage)
              .registerClass();
  }
  auto screen = platform::UIViewController::make(cls);
  screen->setView(platform::UIView::make(platform::CGRectMake(0, 0, 390, 844)));
  auto bar = platform::UIView::make(platform::CGRectMake(20, 120, 40.0 + 30.0 * (run % 10), 24));
  bar->setBackgroundColor(std::move(colour));
  screen->view()->addSubview(bar);
  // A mosaic of tiles in colours drawn from the run's number: a picture of some size, in several
  // beacon parts.
  unsigned int seed = 2654435761u * static_cast<unsigned int>(run);
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<double>((seed >> 16) & 0xFF) / 255.0;
  };
  for (int row = 0; row < kMosaicRows; ++row) {
    for (int column = 0; column < kMosaicColumns; ++column) {
      auto tile = platform::UIView::make(platform::CGRectMake(
          20 + column * kMosaicTile, 160 + row * kMosaicTile, kMosaicTile, kMosaicTile));
      tile->setBackgroundColor(platform::UIColor::colorWithRed(next(), next(), next(), 1));
      screen->view()->addSubview(tile);
    }
  }
  return screen;
}

// Taps on a grid, at points that name the screen and the run; enough of them that the recorded
// events fill more than one beacon.
void tapTheGrid(const std::shared_ptr<platform::UIWindow>& window, int screen, int run) {
  platform::TouchDriver fingers(window);
  for (int row = 0; row < kTapRows; ++row) {
    for (int column = 0; column < kTapColumns; ++column) {
      const platform::CGPoint at{25.0 + 65.0 * column, 150.0 + 80.0 * row + 40.0 * screen + run % 40};
      fingers.tap(at);
      printLine("recorded run " + std::to_string(run) + " tap " +
                std::to_string(static_cast<long>(at.x)) + " " +
                std::to_string(static_cast<long>(at.y)));
    }
  }
}

}  // namespace

int runReplayOnly() {
  if (std::getenv("QVXBeaconURL") == nullptr) {
    printLine("replay-only: QVXBeaconURL names no server");
    return 2;
  }
  struct sigaction stop {};
  stop.sa_handler = askReplayOnlyToStop;
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigaction(SIGINT, &stop, nullptr);

  const std::string home = demoHome();
  const int run = nextRunNumber(home);
  const std::string agentLog =
      sendAgentLogTo(home + "/agent-replay-only-run-" + std::to_string(run) + ".log");
  printAgentLogPlace(agentLog);
  const auto fail = [&agentLog](const std::string& reason) {
    printLine("replay-only: " + reason);
    printAgentLogPlace(agentLog);
    return 1;
  };
  std::string error;
  if (!platform::AppSandbox::setUp(platform::SandboxLayout{home + ".device", home, QVX_DEMO_BUNDLE_DIR},
                                   &error)) {
    return fail("sandbox set-up failed: " + error);
  }
  const auto privacy = qvx::QVXRuntimeProperties::sharedInstance();
  privacy->setDataCollectionLevel(2);
  privacy->setOptInCrashes(platform::Value(true));
  privacy->setScreenRecordOptedIn(platform::Value(true));
  if (!platform::Bundle::registerFramework(QVX_REPLAY_FRAMEWORK_DIR)) {
    return fail("the replay framework folder is missing");
  }
  platform::runLibraryLoadEntries();
  if (qvx::Quorvane::status() != 2) {
    return fail("the agent did not start");
  }
  auto app = platform::UIApplication::main();
  app->finishLaunching();
  if (!waitForTheReplayStart() || !waitForAFullReplaySession()) {
    return fail("the replay session does not record in full");
  }
  printLine("replay-only run " + std::to_string(run) + ": the session records in full");

  // The first screen in a navigation controller's key window, pictured by the app; the second
  // pushed onto it, which the replay framework pictures itself. Taps on each.
  std::set<std::string> screenshots = storedScreenshotNames();
  const std::set<std::string> before = screenshots;
  auto navigation = platform::UINavigationController::make(makeReplayOnlyScreen(
      "DemoApp.ReplayOnlyFirstScreen", run, platform::UIColor::colorWithRed(0.1, 0.4, 0.9, 1)));
  auto window = platform::UIWindow::make();
  window->setFrame(platform::CGRectMake(0, 0, 390, 844));
  window->setBackgroundColor(platform::UIColor::whiteColor());
  window->setRootViewController(navigation);
  window->makeKeyAndVisible();
  callReplayAgentClassMethod("takeScreenshot");
  bool pictured = waitForNewScreenshots(screenshots);
  tapTheGrid(window, 0, run);
  navigation->pushViewController(makeReplayOnlyScreen("DemoApp.ReplayOnlySecondScreen", run,
                                            platform::UIColor::colorWithRed(0.9, 0.3, 0.1, 1)),
                                 false);
  pictured = waitForNewScreenshots(screenshots) && pictured;
  tapTheGrid(window, 1, run);
  for (const auto& name : screenshots) {
    if (!before.contains(name)) printLine("recorded run " + std::to_string(run) + " screenshot " + name);
  }
  if (!pictured || !waitUntilTheRecordingIsStored()) {
    return fail("a screen was not pictured, or the recording not stored");
  }
  printLine("recorded run " + std::to_string(run));
  flushLog();

  // The upload is queued behind the recorded events; the main run loop carries the operations'
  // time-outs and the scheduler's timer.
  callReplayAgentClassMethod("uploadData");
  while (replayOnlyStopAsked == 0) platform::RunLoop::main().runUntil([] { return replayOnlyStopAsked != 0; }, 0.5);
  printLine("replay-only run " + std::to_string(run) + ": stopped");
  printAgentLogPlace(agentLog);
  std::fflush(stdout);
  return 0;
}

}  // namespace demo
