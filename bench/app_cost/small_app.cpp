// The small app of the app-cost benchmark (app_cost_bench.cpp), built twice: with the agent (its
// library, the replay framework's and the platform's, linked as an app links them) and without it
// (the platform's library alone). It sets up its sandbox in the given home with the bundle beside
// this file, launches, shows one window of 20 labels and, with the agent, waits for the agent's
// "startup completed" notification. It then settles, optionally sits idle, and ends without
// tidying up, as the system ends an app:
//
//   small-app <home> <settle seconds> <idle seconds>
//
// It reports on file descriptor 3, one line per phase (times in nanoseconds of CLOCK_MONOTONIC or
// of the main thread's CPU clock, memory in KiB):
//   start <main entered> <main-thread CPU, set-up to started> <wall, set-up to started> <status>
//   settled <RssAnon> <RssFile>
//   idle <process CPU> <context switches> <wall>
// The status is the agent's start-up status (-1 without the agent or with auto-start off). With
// the agent, QVXBeaconURL (the monitoring peer) and QVXAutoStart come from the environment.

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/kernel/library_load.h"
#include "platform/runtime/class_builder.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_label.h"
#include "platform/uikit/ui_view.h"
#include "platform/uikit/ui_view_controller.h"
#include "platform/uikit/ui_window.h"

#if QVX_SMALL_APP_WITH_AGENT
#include "agent/classic/Quorvane/Startup/qvx_agent_boot_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_runtime_properties.h"
#include "platform/foundation/system/bundle.h"
#endif

namespace {

constexpr int kReportFd = 3;
// How long the app waits at most for the agent's start (a loaded machine is slow, never this slow).
constexpr double kStartPatienceSeconds = 120;

std::int64_t nanosOf(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void report(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(kReportFd, text.data(), text.size());
}

// A "Name:   123 kB" line of /proc/self/status, in KiB; -1 when missing.
long statusKib(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::atol(line.c_str() + name.size() + 1);
  }
  return -1;
}

platform::Class* appDelegateClass() {
  using platform::Id;
  using platform::Object;
  static platform::Class* const cls =
      platform::ClassBuilder<>("SmallApp.AppDelegate", platform::NSObject::staticClass())
          .method("application:didFinishLaunchingWithOptions:",
                  [](Object&, const Id&, const Id&) { return true; })
          .registerClass();
  return cls;
}

std::shared_ptr<platform::UIWindow> showWindowOf20Labels() {
  auto root = platform::UIViewController::make();
  root->setView(platform::UIView::make(platform::CGRectMake(0, 0, 390, 844)));
  for (int i = 0; i < 20; ++i) {
    auto label = platform::UILabel::make("Label " + std::to_string(i + 1));
    label->setFrame(platform::CGRectMake(20, 60 + 38.0 * i, 350, 30));
    root->view()->addSubview(label);
  }
  auto window = platform::UIWindow::make();
  window->setFrame(platform::CGRectMake(0, 0, 390, 844));
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t mainEntered = nanosOf(CLOCK_MONOTONIC);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <home> <settle seconds> <idle seconds>\n", argv[0]);
    return 2;
  }
  const std::string home = argv[1];
  const double settleSeconds = std::atof(argv[2]);
  const double idleSeconds = std::atof(argv[3]);

  const std::int64_t cpuAtSetUp = nanosOf(CLOCK_THREAD_CPUTIME_ID);
  const std::int64_t wallAtSetUp = nanosOf(CLOCK_MONOTONIC);
  std::atomic<bool> started{false};
  std::atomic<long> status{-1};
#if QVX_SMALL_APP_WITH_AGENT
  static int observer;
  platform::NotificationCenter::defaultCenter().addObserver(
      &observer, qvx::kQVXAgentStartupCompletedNotification,
      [&](const platform::Notification& notification) {
        const platform::Value* value = notification.userInfo.find("status");
        status = value != nullptr ? static_cast<long>(value->asInt64().value_or(0)) : 0;
        started = true;
        platform::RunLoop::main().perform([] {});  // wakes the main thread
      });
#endif
  std::string error;
  if (!platform::AppSandbox::setUp(
          platform::SandboxLayout{home + ".device", home, QVX_SMALL_APP_BUNDLE_DIR}, &error)) {
    std::fprintf(stderr, "sandbox set-up failed: %s\n", error.c_str());
    return 1;
  }
#if QVX_SMALL_APP_WITH_AGENT
  // The user opted in before the libraries start, and the replay framework ships beside the app.
  const auto privacy = qvx::QVXRuntimeProperties::sharedInstance();
  privacy->setDataCollectionLevel(2);
  privacy->setOptInCrashes(platform::Value(true));
  privacy->setScreenRecordOptedIn(platform::Value(true));
  if (!platform::Bundle::registerFramework(QVX_REPLAY_FRAMEWORK_DIR)) {
    std::fprintf(stderr, "the replay framework folder is missing\n");
    return 1;
  }
  const char* autoStart = std::getenv("QVXAutoStart");
  const bool agentStarts = autoStart == nullptr || std::string(autoStart) != "false";
#else
  const bool agentStarts = false;
#endif
  platform::runLibraryLoadEntries();
  auto app = platform::UIApplication::main(nullptr, appDelegateClass());
  app->finishLaunching();
  const auto window = showWindowOf20Labels();
  if (agentStarts) {
    const std::int64_t limit = wallAtSetUp + static_cast<std::int64_t>(kStartPatienceSeconds * 1e9);
    while (!started && nanosOf(CLOCK_MONOTONIC) < limit) {
      platform::RunLoop::main().runMode(platform::kRunLoopDefaultMode, 1.0);
    }
    if (!started) {
      std::fprintf(stderr, "the agent did not report its start\n");
      return 1;
    }
  }
  const std::int64_t startCpu = nanosOf(CLOCK_THREAD_CPUTIME_ID) - cpuAtSetUp;
  const std::int64_t startWall = nanosOf(CLOCK_MONOTONIC) - wallAtSetUp;
  report("start " + std::to_string(mainEntered) + " " + std::to_string(startCpu) + " " +
         std::to_string(startWall) + " " + std::to_string(status.load()));

  platform::RunLoop::main().runFor(settleSeconds);
  report("settled " + std::to_string(statusKib("RssAnon")) + " " +
         std::to_string(statusKib("RssFile")));
  if (idleSeconds > 0) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const std::int64_t wallBefore = nanosOf(CLOCK_MONOTONIC);
    platform::RunLoop::main().runFor(idleSeconds);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const auto cpuNanos = [](const rusage& usage) {
      return (static_cast<std::int64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)) *
                 1'000'000'000 +
             (static_cast<std::int64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) * 1000;
    };
    const long switches = (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw);
    report("idle " + std::to_string(cpuNanos(after) - cpuNanos(before)) + " " +
           std::to_string(switches) + " " + std::to_string(nanosOf(CLOCK_MONOTONIC) - wallBefore));
  }
  // The system ends an app without running its destructors.
  std::_Exit(0);
}
