#pragma once

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/classic/Quorvane/Actions/qvx_action.h"
#include "agent/classic/Quorvane/Actions/qvx_agent_behaviour.h"
#include "agent/classic/Quorvane/Actions/qvx_thread_info.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager_state.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_lifecycle_tracker.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_data_persistance_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_device_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_params_manager.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/values/value.h"

namespace qvx::testing {

class FakeAgentController final : public QVXAgentController {
 public:
  QVXApplicationSettings application() const override { return settings; }
  std::string agentApiVersion() const override { return "8.349.1.1007"; }
  void refreshSampleRate() override { ++refreshes; }
  bool flushBackgroundTaskAndCloseDb(bool) override {
    ++backgroundFlushes;
    return true;
  }

  QVXApplicationSettings settings{"app-id", "Demo", std::nullopt};
  std::atomic<int> refreshes{0};
  std::atomic<int> backgroundFlushes{0};
};

class FakeBasicDataProvider final : public BasicDataProviderProtocol {
 public:
  std::optional<std::string> appBundle() const override { return "com.example.demo"; }
  std::optional<std::string> appVersion() const override { return "412"; }
  std::optional<std::string> appShortVersion() const override { return "4.1"; }
  std::string operatingSystemVersion() const override { return "17.2"; }
  std::optional<std::string> deviceModelIdentifier() const override { return "AppleTV14,1"; }
  std::string agentVersion() const override { return "8.349.1.1003"; }
  std::string operatingSystemName() const override { return "iOS"; }
  std::string deviceManufacturer() const override { return "Apple"; }
  std::optional<std::string> executableName() const override { return "Demo"; }
  bool isDeviceRooted() override {
    ++rootedQueries;
    return rooted;
  }

  bool rooted = false;
  int rootedQueries = 0;
};

class FakeDynamicDataProvider final : public DynamicDataProviderProtocol {
 public:
  std::int64_t screenWidth() override { return width; }
  std::int64_t screenHeight() override { return height; }
  float screenScale() override { return scale; }
  std::optional<std::string> deviceOrientation() override { return orientation; }
  std::optional<double> deviceBatteryLevel() override { return std::nullopt; }

  std::int64_t width = 1920;
  std::int64_t height = 1080;
  float scale = 2.0f;
  std::optional<std::string> orientation;
};

class FakeDataPersistance final : public QVXDataPersistanceProtocol {
 public:
  bool enqueueCategory(int32_t category, std::any) override {
    std::lock_guard lock(mutex);
    categories.push_back(category);
    return true;
  }
  bool enqueueInsertMeasurement(std::shared_ptr<QVXMeasurement>) override { return true; }
  void waitUntilQueueEmpty() override {}

  std::mutex mutex;
  std::vector<int32_t> categories;
};

// A fresh app on a fresh device, with the property overrides given, and the classic shared state
// made anew.
class ClassicTest : public ::testing::Test {
 protected:
  // What an earlier test left behind ends before the members of this one (log sinks among them)
  // are made: the blocks it queued on main run, and the lines it logged are written.
  ClassicTest() {
    for (int round = 0; round < 10 && platform::drainMainQueue() > 0; ++round) {
    }
    if (auto logger = std::dynamic_pointer_cast<Logger>(Assembly::shared().getLegacyLogger())) {
      logger->waitUntilWritten();
    }
  }

  void SetUp() override {
    platform::AppSandbox::setUpFresh("ClassicApp");
    QVXGlobals::resetDispatchTokens();
    // The agent behaviour keeps the shared state it first read while that lives on, and the first
    // communication manager of the process keeps its own for good: a new behaviour reads the new
    // state.
    QVXAgentBehaviour::resetDispatchTokens();
    QVXAction::setAgentBehaviour(nullptr);
    // The automatic actions, their creation callback, first-action flag and exclusions live for
    // the process: each test finds them as the process's first installation does. Actions an
    // earlier test left open are kept to the end, as the manager and the stacks keep them, but out
    // of this test's way.
    auto& manager = action_manager_detail::state();
    auto& kept = actionsLeftOpen();
    {
      std::lock_guard guard(manager.actionLock);
      if (manager.current) kept.push_back(std::exchange(manager.current, nullptr));
      for (auto* list : {&manager.pending, &manager.wrappers}) {
        kept.insert(kept.end(), list->begin(), list->end());
        list->clear();
      }
    }
    QVXInternalActionManager::setAutoUserActionCreationCallback(nullptr);
    QVXInternalActionManager::installExcludedUserClasses({});
    for (auto& excluded : manager.excluded) excluded.store(false);
    manager.firstTime.store(true);
    // An action an earlier test left open on this thread would enclose this test's work.
    const auto thread = QVXThreadInfo::getThreadId();
    while (const auto open = QVXThreadInfo::getCurrentActionIncludingLifecycle(true)) {
      QVXThreadInfo::removeAction(open, thread);
      QVXThreadInfo::removeLifecycleAction(open, thread);
      kept.push_back(open);
    }
    // The agent clock holds the platform clock's reading of when it was made, the configuration
    // store the folder of the app it was made for: new ones for this test's clock and app.
    SingletonScopeContainer::forget<TimelineProtocol>();
    SingletonScopeContainer::forget<ConfigManager>();
    // The process's lifecycle tracker keeps the views, the app start and the crashes it saw.
    QVXLifecycleTracker::resetDispatchTokens();
    Assembly::shared().getPropertyManager()->reset();
    // The runtime properties outlive the sandbox and cache what they read: a fresh app has none.
    for (const char* key : {kQVXFirstVisitSentKey, kQVXOptInCrashesKey, kQVXCrashReplayKey,
                            kQVXScreenRecordKey, kQVXDataCollectionLevelKey}) {
      QVXRuntimeProperties::sharedInstance()->removeObjectForKey(key);
    }
  }

  static std::vector<std::shared_ptr<QVXAction>>& actionsLeftOpen() {
    static auto* actions = new std::vector<std::shared_ptr<QVXAction>>;  // kept to the end
    return *actions;
  }

  static void setProperties(const platform::ValueDict& overrides) {
    Assembly::shared().getPropertyManager()->addOverrides(overrides);
  }

  // The privacy state: opt-in mode and, when given, the stored level.
  static void setPrivacy(bool optIn, std::optional<int32_t> level = std::nullopt) {
    setProperties({{"QVXUserOptIn", platform::Value(optIn)}});
    if (level) QVXRuntimeProperties::sharedInstance()->setDataCollectionLevel(*level);
  }

  // Device facts over fakes, stored as the current ones of the shared state.
  std::shared_ptr<QVXDeviceInfo> installDeviceInfo() {
    QVXDeviceInfo::setSources({basic_, dynamic_, [] { return std::string("wifi"); },
                               [] { return std::string("802.11"); }});
    auto info = QVXDeviceInfo::create();
    QVXGlobals::sharedInstance()->setDeviceInfo(info);
    return info;
  }

  std::shared_ptr<FakeAgentController> installController() {
    QVXGlobals::sharedInstance()->setAgentController(controller_);
    return controller_;
  }

  static void setConfiguration(const QVXBeaconResponse& response) {
    QVXGlobals::sharedInstance()->sessionParamsManager()->setConfigurationResponse(
        std::make_shared<QVXBeaconResponse>(response));
  }

  std::shared_ptr<FakeBasicDataProvider> basic_ = std::make_shared<FakeBasicDataProvider>();
  std::shared_ptr<FakeDynamicDataProvider> dynamic_ = std::make_shared<FakeDynamicDataProvider>();
  std::shared_ptr<FakeAgentController> controller_ = std::make_shared<FakeAgentController>();
};

}  // namespace qvx::testing
