#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Startup/quorvane.h"
#include "agent/classic/Quorvane/Startup/qvx_agent_boot_controller.h"
#include "agent/classic/Quorvane/Startup/qvx_replay_agent_channel.h"
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/ios-core/WebRequests/web_request_instrumentor.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/threads/thread.h"
#include "platform/foundation/values/property_list_serialization.h"
#include "platform/runtime/class_builder.h"
#include "platform/runtime/ns_object.h"
#include "tests/agent/classic/Startup/controller_fixture.h"
#include "tests/support/fresh_process.h"

namespace qvx::testing {
namespace {

using platform::Value;

// What a finish handler saw.
struct Finished {
  std::atomic<int> calls{0};
  std::atomic<int32_t> status{0};
  std::atomic<bool> onMain{false};
};

class BootTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    QVXAgentBootController::resetDispatchTokens();  // the boot state lives for the process
    setProperties({{"QVXBeaconURL", Value("http://127.0.0.1:9/mbeacon")},
                   {"QVXApplicationID", Value("app-id")},
                   {"QVXAutoStart", Value(false)}});
  }

  std::shared_ptr<QVXAgentBootConfig> config(Finished& finished) {
    auto config = QVXAgentBootConfig::make();
    config->finishHandler = [&finished](int32_t status) {
      finished.status = status;
      finished.onMain = platform::Thread::isMainThread();
      ++finished.calls;
    };
    return config;
  }
};

TEST_F(BootTest, BootAnswersByTheStateItFinds) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int32_t status;
    int handlerCalls;
  };
  const Case cases[] = {
      {"no beacon URL",
       [] {
         Assembly::shared().getPropertyManager()->reset();
         setProperties({{"QVXApplicationID", Value("app-id")}});
       },
       -5, 0},
      {"running", [this] { globals_->setRunning(true); }, 2, 1},
      {"shutting down", [this] { globals_->setShutdownInProgress(true); }, 1, 1},
      {"shutdown state still held",
       [this] {
         start();
         controller_->beginShutdown();  // threads not ended: running is already clear
         ASSERT_FALSE(globals_->running());
       },
       1, 1},
      {"starting", [] { QVXAgentBootController::getState()->setBootState(1); }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setProperties({{"QVXBeaconURL", Value("http://127.0.0.1:9/mbeacon")},
                   {"QVXApplicationID", Value("app-id")}});
    QVXGlobals::resetDispatchTokens();
    globals_ = QVXGlobals::sharedInstance();
    QVXAgentBootController::resetDispatchTokens();
    c.arrange();
    Finished finished;
    EXPECT_EQ(QVXAgentBootController::bootAgent(config(finished)), c.status);
    EXPECT_EQ(finished.calls.load(), c.handlerCalls);
    if (c.handlerCalls) {
      EXPECT_EQ(finished.status.load(), c.status);
    }
  }
}

TEST_F(BootTest, ABootWithoutItsDatabaseFailsAndCanBeRetried) {
  namespace fs = std::filesystem;
  const std::string tmp = platform::AppSandbox::homeDirectory() + "/tmp";
  fs::remove_all(tmp);
  std::ofstream(tmp) << "not a folder";  // the database cannot be made
  Finished failed;
  EXPECT_EQ(QVXAgentBootController::bootAgent(config(failed)), -1);
  EXPECT_EQ(failed.calls.load(), 1);
  EXPECT_EQ(failed.status.load(), -1);
  EXPECT_EQ(QVXAgentBootController::getState()->bootState(), 0);
  EXPECT_FALSE(globals_->running());

  fs::remove(tmp);
  fs::create_directory(tmp);
  Finished retried;
  EXPECT_EQ(QVXAgentBootController::bootAgent(config(retried)), 2);
  EXPECT_EQ(retried.status.load(), 2);
  EXPECT_TRUE(retried.onMain.load());
  EXPECT_EQ(QVXAgentBootController::getState()->bootState(), 2);
  EXPECT_TRUE(globals_->running());
  EXPECT_EQ(Quorvane::status(), 2);
}

TEST_F(BootTest, AnAsynchronousStartFinishesOnABackgroundQueueAndNotifies) {
  setProperties({{"QVXStartAsync", Value(true)}});
  std::atomic<int64_t> notified{0};
  platform::NotificationCenter::defaultCenter().addObserver(
      this, kQVXAgentStartupCompletedNotification, [&](const platform::Notification& n) {
        notified = n.userInfo.find("status") ? n.userInfo.find("status")->asInt64().value_or(-9)
                                             : -9;
      });
  auto bootConfig = QVXAgentBootConfig::make();  // the default handler posts the notification
  Finished finished;
  auto posting = bootConfig->finishHandler;
  bootConfig->finishHandler = [&, posting](int32_t status) {
    finished.onMain = platform::Thread::isMainThread();
    finished.status = status;
    posting(status);
    ++finished.calls;
  };
  EXPECT_EQ(QVXAgentBootController::bootAgent(bootConfig), 2);
  EXPECT_EQ(QVXAgentBootController::getState()->bootState(), 1);  // post-flight still to come
  clock_->advance(0.001);
  // A real-time bound only: the background start takes longer on a loaded machine and under the
  // sanitizers.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return finished.calls.load() > 0; }, 60.0));
  EXPECT_EQ(finished.status.load(), 2);
  EXPECT_FALSE(finished.onMain.load());
  EXPECT_EQ(notified.load(), 2);
  EXPECT_EQ(QVXAgentBootController::getState()->bootState(), 2);
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(BootTest, StepsRunInTheirOrderWithThePinsBeforeTheCoreModuleAndTheController) {
  const auto boot = QVXAgentBootController::bootStepNames();
  const auto at = [&](const std::string& name) {
    return std::find(boot.begin(), boot.end(), name) - boot.begin();
  };
  // The core module's first configuration request goes out as it starts.
  EXPECT_LT(at("domain pins"), at("start the core module"));
  EXPECT_LT(at("start the core module"), at("mandatory properties"));
  EXPECT_LT(at("running or shutting down"), at("already starting"));
  EXPECT_LT(at("domain pins"), at("agent controller"));
  EXPECT_LT(at("agent controller"), at("classic database"));
  EXPECT_EQ(boot.back(), "post-flight");
  EXPECT_EQ(QVXAgentBootController::shutdownStepNames(),
            (std::vector<std::string>{"lifecycle tracking", "shutting down", "agent controller",
                                      "boot state", "core module", "method exchanges"}));
}

// ---- replay gates ------------------------------------------------------------------------------

std::atomic<int>& replayStarts() {
  static std::atomic<int> starts{0};
  return starts;
}

void registerReplayFramework(const std::string& version) {
  static const bool registered = [] {
    platform::ClassBuilder<>("QuorvaneSessionReplay.AgentManager",
                             platform::NSObject::staticClass())
        .classMethod("startOnSuccess:onError:",
                     [](platform::Class*, QVXReplayStartSuccessBlock, QVXReplayStartErrorBlock) {
                       ++replayStarts();
                     })
        .registerClass();
    return true;
  }();
  (void)registered;
  const std::string path =
      platform::AppSandbox::deviceRoot() + "/../Frameworks/Replay" + version + ".framework";
  std::filesystem::create_directories(path);
  platform::ValueDict info{{"CFBundleName", Value("QuorvaneSessionReplay")},
                           {"QVXSessionReplayVersion", Value(version)}};
  ASSERT_TRUE(platform::PropertyListSerialization::writePropertyListToFile(
                  Value(info), path + "/Info.plist", platform::PropertyListSerialization::Format::Xml)
                  .ok());
  platform::Bundle::registerFramework(path);
}

int versionFailures(const RecordingSelfMonitoring& monitor) {
  int failures = 0;
  for (const auto& event : monitor.events) {
    if (event.first == "SelfMonitoringReplayVersionCheckFail") ++failures;
  }
  return failures;
}

TEST_F(BootTest, TheReplayStartsOnlyWithTheOptInAndThroughTheFlavourGate) {
  // The app holds one replay framework for the life of its process.
  inFreshProcess([&] {
    struct Case {
      bool optIn;
      const char* flavor;
      bool stelk;
      bool launched;
    };
    registerReplayFramework("8.349.0.1");
    for (const Case c : {Case{false, "plain", false, false}, Case{true, "plain", false, true},
                         Case{true, "react_native", false, false},
                         Case{true, "flutter", false, false}, Case{true, "flutter", true, true}}) {
      SCOPED_TRACE(std::string(c.flavor) + (c.optIn ? " opted in" : " not opted in"));
      setProperties({{"QVXUserOptIn", Value(c.optIn)},
                     {"QVXFlavor", Value(c.flavor)},
                     {"QVXStartupWithStelkEnabled", Value(c.stelk)}});
      const int before = replayStarts().load();
      QVXAgentBootController::launchReplayAgent(QVXAgentBootConfig::make());
      EXPECT_EQ(replayStarts().load() - before, c.launched ? 1 : 0);
    }
    EXPECT_EQ(versionFailures(*selfMonitoring_), 0);
    for (const bool gen3 : {false, true}) {
      for (const char* flavor : {"pl", "rn", "fl"}) {
        EXPECT_EQ(
            QVXAgentBootController::shouldGateReplayForCrossPlatformWithFlavor(flavor, gen3, false),
            !gen3 && std::string(flavor) != "pl");
      }
    }
  });
}

// One replay framework per process: each version runs as a test of its own, in a process of its
// own.
class ReplayVersionTest : public BootTest,
                          public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(ReplayVersionTest, OnlyMinorVersion349WithFourPartsLaunches) {
  const auto& [version, launches] = GetParam();
  inFreshProcess([&, version = version, launches = launches] {
    registerReplayFramework(version);
    setProperties({{"QVXUserOptIn", Value(true)}});
    const int before = replayStarts().load();
    QVXAgentBootController::launchReplayAgent(QVXAgentBootConfig::make());
    EXPECT_EQ(replayStarts().load() - before, launches ? 1 : 0);
    EXPECT_EQ(versionFailures(*selfMonitoring_), launches ? 0 : 1);
  });
}

INSTANTIATE_TEST_SUITE_P(Versions, ReplayVersionTest,
                         ::testing::Values(std::pair{"8.349.0.1", true},
                                           std::pair{"8.350.0.1", false},
                                           std::pair{"8.349.1", false}),
                         [](const auto& info) {
                           std::string name = std::string("v") + info.param.first;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// ---- the core web-request callbacks ------------------------------------------------------------

class TagSource final : public QVXAutoTagging {
 public:
  std::string getTagForAction(const std::shared_ptr<QVXAction>&, const std::string&) override {
    return {};
  }
  std::string getTagHeader() override { return next; }
  std::string next;
};

TEST_F(BootTest, TheSessionTableKeepsEntriesFor1800SecondsAndEvictsOlderOnes) {
  globals_->setRunning(true);
  globals_->setCapturingStatus(true);
  auto session = std::make_shared<QVXSessionInfo>();
  session->setVisitorId(5);
  session->setSessionId(6);
  globals_->sessionCache()->setSessionInfo(session);
  auto tags = std::make_shared<TagSource>();
  ServiceSlot<QVXAutoTagging>::set(tags);
  QVXAgentBootController::addCoreWebRequestCallbacks();
  auto instrumentor = Assembly::shared().getWebRequestInstrumentor();
  for (const char* tag : {"MT_3_1_5_6-0_app_0_1_1", "MT_3_1_5_6-0_app_0_1_2"}) {
    tags->next = tag;
    EXPECT_EQ(instrumentor->headerProvider()(), tag);
    clock_->advance(1);
  }
  // 1800 s after the second tag, 1801 s after the first: only the first is evicted.
  clock_->advance(1799);
  WebRequestEvent event;
  event.urlFull = "https://user:secret@shop.example/pay?card=1";
  instrumentor->eventCallback()(event, "MT_3_1_5_6-0_app_0_1_3");
  int evicted = 0;
  for (const auto& e : selfMonitoring_->events) {
    if (e.first == "SelfMonitoringWebRequestSessionCacheEntryEvicted") ++evicted;
  }
  EXPECT_EQ(evicted, 1);
  instrumentor->eventCallback()(event, "MT_3_1_5_6-0_app_0_1_4");
  evicted = 0;
  for (const auto& e : selfMonitoring_->events) {
    if (e.first == "SelfMonitoringWebRequestSessionCacheEntryEvicted") ++evicted;
  }
  EXPECT_EQ(evicted, 1);  // the second entry (exactly 1800 s old) was kept until now
  ServiceSlot<QVXAutoTagging>::set(nullptr);
}

TEST_F(BootTest, AResumedRequestJoinsTheOpenAutomaticActionNamedInItsHeader) {
  globals_->setRunning(true);
  globals_->setCapturingStatus(true);
  QVXAgentBootController::addCoreWebRequestCallbacks();
  auto resume = Assembly::shared().getWebRequestInstrumentor()->resumeCallback();
  // Six manual actions open first; the open automatic one comes seventh.
  for (int i = 0; i < 6; ++i) QVXAction::enterActionWithName("Manual");
  ASSERT_TRUE(QVXInternalActionManager::createNewAutoUserActionWithName("Auto", false, true));
  const auto open = QVXInternalActionManager::checkCurrentAutoUserActionExists();
  ASSERT_NE(open, nullptr);
  // Tags count for the whole process: the headers name the open action by the tag it drew.
  const std::string parent = "MT_3_1_5_6-0_app_" + std::to_string(open->tagId());
  const std::string another = "MT_3_1_5_6-0_app_" + std::to_string(open->tagId() + 1);
  struct Case {
    std::string header;
    int32_t requests;
  };
  for (const Case& c : {Case{parent + "_1", 0},        // eight parts: refused
                        Case{another + "_1_13", 0},    // another parent
                        Case{parent + "_1_12", 1}}) {  // the open action, request 12
    SCOPED_TRACE(c.header);
    resume(c.header);
    EXPECT_EQ(open->webRequestCount(), c.requests);
  }
}

}  // namespace
}  // namespace qvx::testing
