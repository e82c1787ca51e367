// The demo app: a simulated app on a simulated device. It sets up its sandbox and bundle, lets the
// agent read its configuration, starts the agent's core module, launches, pumps its main run loop,
// goes to the background and back once, and exits 0, printing each step.
//
// The run is a list of steps; add one by appending to `steps` in main().

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "examples/demo-app/configuration_step.h"
#include "examples/demo-app/core_start_step.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/application_notifications.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/threads/timer.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_application.h"

namespace {

using platform::printLine;

// The app's own delegate class, registered with the runtime like any app class.
platform::Class* appDelegateClass() {
  using platform::Id;
  using platform::Object;
  static platform::Class* const cls =
      platform::ClassBuilder<>("DemoApp.AppDelegate", platform::NSObject::staticClass())
          .method("application:didFinishLaunchingWithOptions:",
                  [](Object&, const Id&, const Id&) {
                    printLine("  app delegate: didFinishLaunching");
                    return true;
                  })
          .method("applicationDidBecomeActive:",
                  [](Object&, const Id&) { printLine("  app delegate: didBecomeActive"); })
          .method("applicationDidEnterBackground:",
                  [](Object&, const Id&) { printLine("  app delegate: didEnterBackground"); })
          .method("applicationWillEnterForeground:",
                  [](Object&, const Id&) { printLine("  app delegate: willEnterForeground"); })
          .registerClass();
  return cls;
}

struct Step {
  std::string title;
  std::function<bool()> run;  // false stops the demo with exit code 1
};

}  // namespace

int main() {
  const std::string home = QVX_DEMO_HOME_DIR;
  const std::string bundle = QVX_DEMO_BUNDLE_DIR;
  std::shared_ptr<platform::UIApplication> app;
  int ticks = 0;

  const std::vector<Step> steps = {
      {"set up the device and the app sandbox",
       [&] {
         std::error_code ignored;
         std::filesystem::remove_all(home, ignored);
         std::string error;
         if (!platform::AppSandbox::setUp(home, bundle, &error)) {
           printLine("  sandbox set-up failed: " + error);
           return false;
         }
         auto main = platform::Bundle::main();
         printLine("  home:   " + platform::AppSandbox::homeDirectory());
         printLine("  bundle: " + main->bundlePath() + " (" +
                   main->bundleIdentifier().value_or("no identifier") + ")");
         return true;
       }},
      {"read the agent's configuration",
       [&] {
         demo::runConfigurationStep();
         return true;
       }},
      {"start the core module", [&] { return demo::runCoreStartStep(); }},
      {"launch the app",
       [&] {
         auto& center = platform::NotificationCenter::defaultCenter();
         for (const char* name : {platform::UIApplicationDidFinishLaunchingNotification,
                                  platform::UIApplicationDidBecomeActiveNotification,
                                  platform::UIApplicationDidEnterBackgroundNotification,
                                  platform::UIApplicationWillEnterForegroundNotification}) {
           center.addObserver(&app, name, [](const platform::Notification& n) {
             printLine("  notification: " + n.name);
           });
         }
         app = platform::UIApplication::main(nullptr, appDelegateClass());
         app->finishLaunching();
         return app->applicationState() == platform::UIApplicationState::Active;
       }},
      {"pump the main run loop for one second (a timer ticks every 250 ms)",
       [&] {
         auto timer = platform::Timer::make(0.25, true, [&](platform::Timer&) { ++ticks; });
         platform::RunLoop::main().addTimer(timer, platform::kRunLoopCommonModes);
         platform::RunLoop::main().runUntil([&] { return ticks >= 4; }, 5.0);
         timer->invalidate();
         printLine("  timer ticks: " + std::to_string(ticks));
         return ticks >= 4;
       }},
      {"go to the background",
       [&] {
         app->enterBackground();
         return app->applicationState() == platform::UIApplicationState::Background;
       }},
      {"come back to the foreground",
       [&] {
         app->enterForeground();
         return app->applicationState() == platform::UIApplicationState::Active;
       }},
  };

  printLine("Quorvane demo app");
  int number = 0;
  for (const Step& step : steps) {
    printLine("[" + std::to_string(++number) + "/" + std::to_string(steps.size()) + "] " +
              step.title);
    const bool ok = step.run();
    demo::flushLog();
    if (!ok) {
      printLine("demo failed at step " + std::to_string(number));
      return 1;
    }
  }
  platform::NotificationCenter::defaultCenter().removeObserver(&app);
  printLine("demo finished");
  return 0;
}
