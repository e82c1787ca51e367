// The demo app: a simulated app on a simulated device with the agent library linked in. It starts
// the test peer at a free port (QVX_DEMO_PEER_PORT chooses one) and has the agent send to its
// Info.plist's QVXBeaconURL at that port, sends the agent's log to a file in its home folder
// (QVX_DEMO_HOME, else the build's demo home; QVX_DEMO_VERBOSE=1 keeps the log on standard error),
// sets up its sandbox (the agent library then starts itself),
// launches, reports an action with a child and a value, tags the user, sends a business event,
// flushes and pumps until a beacon arrives, sends events through the event pipeline, goes to the
// background and back, walks through four screens while the replay records and checks the replay
// beacons, pictures and masks that the background's upload cycle sends, and shuts the agent down. It prints the notifications and every beacon,
// then what each road sent and the peer (answering as the monitoring server) acknowledged, and
// exits 1 when no beacon arrives, the replay upload fails its checks, or the agent's stores still
// hold something acknowledged.
//
// The run is a list of steps; add one by appending to `steps` in main().

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Startup/qvx_agent_boot_controller.h"
#include "agent/classic/Quorvane/Startup/qvx_agent_controller_impl.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_runtime_properties.h"
#include "examples/demo-app/agent_log.h"
#include "examples/demo-app/crash_demo.h"
#include "examples/demo-app/delivery_report.h"
#include "examples/demo-app/demo_screens.h"
#include "examples/demo-app/demo_support.h"
#include "examples/demo-app/event_pipeline_demo.h"
#include "examples/demo-app/hybrid_page_demo.h"
#include "examples/demo-app/monitoring_server.h"
#include "examples/demo-app/replay_demo.h"
#include "examples/demo-app/replay_only_run.h"
#include "examples/demo-app/request_tag_step.h"
#include "examples/demo-app/touch_demo.h"
#include "examples/demo-app/touch_path_demo.h"
#include "examples/demo-app/user_action_demo.h"
#include "examples/demo-app/views_demo.h"
#include "examples/demo-app/web_request_hooks_demo.h"
#include "examples/demo-app/web_request_report_demo.h"
#include "examples/demo-app/web_timing_step.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/application_notifications.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "platform/kernel/library_load.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_application.h"
#include "tests/support/test_peer.h"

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

// The beacon URL of the bundle's Info.plist at the peer's port (the sandbox is not set up yet, so
// the file is read directly); the peer's "/mbeacon" when the Info.plist names no URL.
std::string beaconURLOfBundle(const std::string& bundle, const qvx::testing::TestPeer& peer) {
  auto info = platform::PropertyListSerialization::propertyListWithContentsOfFile(bundle + "/Info.plist");
  const platform::Value* url = info.ok() ? info.value().find("QVXBeaconURL") : nullptr;
  if (url == nullptr || !url->isString()) return peer.baseURL() + "/mbeacon";
  const std::string& text = *url->stringPtr();
  const std::size_t scheme = text.find("://");
  const std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t path = std::min(text.find('/', host), text.size());
  const std::size_t colon = text.find(':', host);
  const std::size_t hostEnd = colon < path ? colon : path;
  return text.substr(0, hostEnd) + ":" + std::to_string(peer.port()) + text.substr(path);
}

}  // namespace

int main(int argc, char** argv) {
  // "--replay-only": replay screens only, uploaded to the server QVXBeaconURL names.
  if (argc > 1 && std::string(argv[1]) == "--replay-only") return demo::runReplayOnly();
  // "--crash": the run that dies; "--after-crash": the next run, in the same home.
  const std::string mode = argc > 1 ? argv[1] : "";
  const bool crashRun = mode == "--crash";
  const bool afterCrash = mode == "--after-crash";
  const std::string home = demo::demoHome();
  const std::string bundle = QVX_DEMO_BUNDLE_DIR;
  std::shared_ptr<platform::UIApplication> app;
  // Declared before the peer, which calls it until it stops.
  demo::MonitoringServer server;
  std::unique_ptr<qvx::testing::TestPeer> peer;
  std::string agentLog;  // the file of the agent's log; empty while it goes to standard error
  std::size_t beacons = 0;
  int notificationsSeen = 0;
  bool shutdownNotified = false;
  auto& center = platform::NotificationCenter::defaultCenter();
  const auto watchNotifications = [&] {
    for (const char* name : {platform::UIApplicationDidFinishLaunchingNotification,
                             platform::UIApplicationDidBecomeActiveNotification,
                             platform::UIApplicationDidEnterBackgroundNotification,
                             platform::UIApplicationWillEnterForegroundNotification,
                             qvx::kQVXAgentStartupCompletedNotification,
                             qvx::kQVXAgentShutdownCompletedNotification}) {
      center.addObserver(&app, name, [&](const platform::Notification& n) {
        ++notificationsSeen;
        shutdownNotified = shutdownNotified || n.name == qvx::kQVXAgentShutdownCompletedNotification;
        const platform::Value* status = n.userInfo.find("status");
        printLine("  notification: " + n.name +
                  (status ? " status=" + status->description() : std::string()));
      });
    }
  };
  const auto beaconsAtPeer = [&] {
    const auto requests = peer->requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), demo::isClassicBeacon));
  };
  // Flushes and pumps until the peer has one more classic beacon than before.
  const auto flushForABeacon = [&] {
    const std::size_t wanted = beaconsAtPeer() + 1;
    qvx::Quorvane::flushEvents();
    if (platform::RunLoop::main().runUntil([&] { return beaconsAtPeer() >= wanted; }, demo::kPatienceSeconds)) {
      return true;
    }
    printLine("  no beacon arrived");
    return false;
  };

  const std::vector<Step> steps = {
      {"start the test peer",
       [&] {
         // A free port: another demo on this machine has its own peer.
         const char* given = std::getenv("QVX_DEMO_PEER_PORT");
         const int port = given != nullptr ? std::atoi(given) : 0;
         try {
           peer = qvx::testing::TestPeer::http(port);
         } catch (const std::exception&) {
           printLine("  the peer cannot listen at 127.0.0.1:" + std::to_string(port));
           return false;
         }
         // The agent reads its beacon URL from the environment before the Info.plist.
         const std::string url = beaconURLOfBundle(bundle, *peer);
         ::setenv("QVXBeaconURL", url.c_str(), 1);
         server.answerOn(*peer);
         std::error_code ignored;
         if (afterCrash) {
           demo::printPendingCrash(home);
           std::filesystem::remove_all(home + "/peer-requests", ignored);
         } else {
           std::filesystem::remove_all(home, ignored);
         }
         const std::string folder = home + "/peer-requests";
         peer->setRecordFolder(folder);
         agentLog = demo::sendAgentLogTo(home + (crashRun ? "/agent-crash-run.log" : "/agent.log"));
         printLine("  peer: " + peer->baseURL());
         printLine("  beacon URL: " + url);
         printLine("peer requests: " + folder);
         demo::printAgentLogPlace(agentLog);
         return peer->port() > 0;
       }},
      {"set up the device and the app sandbox (the agent library starts itself)",
       [&] {
         watchNotifications();
         std::string error;
         if (!platform::AppSandbox::setUp(platform::SandboxLayout{home + ".device", home, bundle},
                                          &error)) {
           printLine("  sandbox set-up failed: " + error);
           return false;
         }
         // The app asks its users (QVXUserOptIn); this user chose user behaviour, crash reports
         // and screen recording before the libraries start.
         const auto privacy = qvx::QVXRuntimeProperties::sharedInstance();
         privacy->setDataCollectionLevel(2);
         privacy->setOptInCrashes(platform::Value(true));
         privacy->setScreenRecordOptedIn(platform::Value(true));
         printLine("  privacy: user behaviour, crash reports and screen recording opted in");
         // The replay framework ships beside the app; the agent starts it by name at launch.
         if (!platform::Bundle::registerFramework(QVX_REPLAY_FRAMEWORK_DIR)) {
           printLine("  the replay framework folder is missing");
           return false;
         }
         printLine(std::string("  replay framework: ") +
                   (platform::NSClassFromString("QuorvaneSessionReplay.AgentManager") ? "linked"
                                                                                     : "missing"));
         platform::runLibraryLoadEntries();
         auto main = platform::Bundle::main();
         printLine("  home:   " + platform::AppSandbox::homeDirectory());
         printLine("  bundle: " + main->bundlePath() + " (" +
                   main->bundleIdentifier().value_or("no identifier") + ")");
         printLine("  agent status: " + std::to_string(qvx::Quorvane::status()));
         return qvx::Quorvane::status() == 2;
       }},
      {"launch the app",
       [&] {
         app = platform::UIApplication::main(nullptr, appDelegateClass());
         app->finishLaunching();
         return app->applicationState() == platform::UIApplicationState::Active;
       }},
      {"show the launch screen", [] { return demo::showLaunchScreen(); }},
      {"the replay framework started", [] { return demo::waitForTheReplayStart(); }},
      {"the replay session opens on the launch screen; the app takes one screenshot",
       [] { return demo::takeOneScreenshot(); }},
      {"block the main thread until the hang is stored",
       [&] { return crashRun || !afterCrash || demo::blockMainThreadUntilTheHangIsStored(); }},
      {"tap the button that crashes",
       [&] {
         if (crashRun) demo::crashingButtonTapped();
         return true;
       }},
      {"integrate \"Search\" twice into an automatic action; the thread leaves it",
       [&] {
         std::shared_ptr<qvx::QVXAction> automatic;
         qvx::Quorvane::setAutoUserActionCreationCallback(
             [&automatic](const std::shared_ptr<qvx::QVXAction>& action) {
               automatic = action;
               printLine("  automatic action: " + action->getName());
             });
         for (int i = 0; i < 2; ++i) {
           const auto current = qvx::QVXAction::integrateActionWithName(std::string("Search"));
           printLine("  current: " + (current ? current->getName() : std::string("(none)")));
         }
         qvx::Quorvane::setAutoUserActionCreationCallback(nullptr);
         // The auto-user-action thread closes it about 500 ms after its start.
         const bool left = platform::RunLoop::main().runUntil(
             [&automatic] { return automatic && automatic->left(); }, demo::kPatienceSeconds);
         printLine(std::string("  left by the thread: ") + (left ? "yes" : "no"));
         return left;
       }},
      {"tap through the shop: a button, a size, a row, back and a tab", [] {
         return demo::runTouchScript();
       }},
      {"tap a button, a secure field and a list row, and swipe; the events as the peer got them",
       [&] { return demo::runTouchPathScript(*peer); }},
      {"show the home screen, push a detail screen and pop back", [] { return demo::showScreens(); }},
      {"report an action with a child and a value, tag the user, send a business event",
       [&] {
         auto action = qvx::QVXAction::enterActionWithName("Checkout");
         auto child = qvx::QVXAction::enterActionWithName("Pay", action);
         if (!action || !child) return false;
         child->reportValueWithName("amount", int64_t{42});
         child->leaveAction();
         action->leaveAction();
         qvx::Quorvane::identifyUser("demo-user");
         qvx::Quorvane::sendBizEventWithType("com.example.checkout",
                                             platform::ValueDict{{"amount", platform::Value(42)}});
         return true;
       }},
      {"request tags inside an action (QVXURLFilters excludes analytics hosts)",
       demo::printRequestTags},
      {"a request the app times itself (QVXWebRequestTiming)",
       [&] { return demo::sendTimedRequest(*peer); }},
      {"flush and wait for a beacon",
       [&] {
         return flushForABeacon() && (!afterCrash || demo::waitForThePreviousSessionsCrash(*peer));
       }},
      {"a beacon carries the replay state (sr)",
       [&] { return demo::waitForTheReplayState(*peer); }},
      {"the tag the peer saw beside the beacon's web request section",
       [&] { return demo::printTimedRequestBesideBeacon(*peer); }},
      {"send 20 events through the event pipeline and flush",
       [&] { return demo::runEventPipeline(*peer); }},
      {"report a web request by hand (user data and token stay in the app)",
       [&] { return demo::reportWebRequest(*peer, server); }},
      {"fetch a URL through a session without delegate: the tag on the wire and its event",
       [&] { return demo::fetchThroughURLSession(*peer, server); }},
      {"views: a list, a detail pushed and popped, settings presented and dismissed, background",
       [&] { return demo::runViews(*peer, *app); }},
      {"create the user action \"Checkout\", report an event inside it and complete it",
       [&] { return demo::runUserAction(*peer); }},
      {"a hybrid page: its configuration, a view, a tap and a request start through the bridge",
       [&] { return demo::runHybridPage(*peer); }},
      {"go to the background and come back",
       [&] {
         app->enterBackground();
         app->enterForeground();
         return app->applicationState() == platform::UIApplicationState::Active;
       }},
      {"flush and wait for the beacon of the return", flushForABeacon},
      {"replay: sign in, search, choose a delivery and look at the sales map; go to the "
       "background (one upload cycle) and back; what the peer read of the replay beacons",
       [&] { return demo::runReplayUpload(*peer, *app); }},
      {"the agent's stores let go of what the server acknowledged",
       [&] { return demo::waitUntilTheStoresLetGoOfWhatWasAcknowledged(server); }},
      {"shut the agent down",
       [&] {
         qvx::Quorvane::shutdown();
         const bool completed = qvx::Quorvane::blockAndWaitForShutdownCompleted() &&
                                platform::RunLoop::main().runUntil([&] { return shutdownNotified; },
                                                                   demo::kPatienceSeconds);
         printLine(std::string("  shutdown ") + (completed ? "completed" : "did not complete"));
         return completed;
       }},
  };

  printLine("Quorvane demo app");
  int number = 0;
  bool failed = false;
  for (const Step& step : steps) {
    printLine("[" + std::to_string(++number) + "/" + std::to_string(steps.size()) + "] " +
              step.title);
    const bool ok = step.run();
    demo::flushLog();
    if (!ok) {
      printLine("demo failed at step " + std::to_string(number));
      failed = true;
      break;
    }
  }
  if (peer) {
    for (const auto& request : peer->requests()) {
      if (demo::printBeacon(request)) ++beacons;
    }
  }
  center.removeObserver(&app);
  printLine("beacons: " + std::to_string(beacons) + ", notifications: " +
            std::to_string(notificationsSeen));
  const auto end = [&agentLog](int status) {
    demo::flushLog();
    demo::printAgentLogPlace(agentLog);
    return status;
  };
  if (failed || beacons == 0) return end(1);
  if (!demo::reportDeliveries(server, *peer)) {
    printLine("demo failed: a road had nothing acknowledged, or a store still holds what was");
    return end(1);
  }
  printLine("demo finished");
  return end(0);
}
