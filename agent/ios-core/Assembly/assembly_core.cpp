// The core agent's own services.
#include <utility>

#include "agent/ios-core/AppState/app_state_tracker.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Communication/communication_manager.h"
#include "agent/ios-core/Communication/radio_access_technology_provider.h"
#include "agent/ios-core/CrashReporting/crash_reporting.h"
#include "agent/ios-core/DeviceState/device_state_monitor.h"
#include "agent/ios-core/DeviceState/dynamic_data_provider.h"
#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/Enrichment/basic_data_provider.h"
#include "agent/ios-core/Jailbreak/jailbreak_detector.h"
#include "agent/ios-core/Logging/agent_version_checker.h"
#include "agent/ios-core/NewUser/new_user_checker.h"
#include "agent/ios-core/NewUser/new_user_reporter.h"
#include "agent/ios-core/NewUser/proxy_new_session_started.h"
#include "agent/ios-core/Persistence/json_data_store.h"
#include "agent/ios-core/UserSessions/user_session_manager.h"
#include "agent/ios-core/Persistence/path_helper.h"
#include "agent/ios-core/UserInteractions/screen_provider.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/user_defaults.h"
#include "platform/uikit/ui_device.h"

namespace qvx {

// The event pipeline and new sessions ------------------------------------------------------------

// The communication manager joins the fan-out as its first listener when it is made
// (assembly_pipeline.cpp): it depends on services that themselves need the fan-out. The crash
// enrichment updater and the view context follow it when they are part of the build.
std::shared_ptr<ProxyNewSessionStarted> Assembly::getProxyNewSessionStarted() {
  return SingletonScopeContainer::getOrRegister<ProxyNewSessionStarted>(
      [] { return std::make_shared<ProxyNewSessionStarted>(); });
}

// New user and agent age
// ---------------------------------------------------------------------------

std::shared_ptr<NewUserChecking> Assembly::newUserChecker() {
  return SingletonScopeContainer::getOrRegister<NewUserChecking>(
      [this]() -> std::shared_ptr<NewUserChecking> {
        // The standard user defaults persist between launches of the app, which is what a check
        // for a new user needs in order to tell a first run from later ones.
        return std::make_shared<NewUserChecker>(platform::UserDefaults::standard(), getLogger());
      });
}

std::shared_ptr<NewUserReporter> Assembly::newUserReporter() {
  return SingletonScopeContainer::getOrRegister<NewUserReporter>([this] {
    auto checker = newUserChecker();
    // Fetched before the new-session fan-out below. Making the communication manager is what adds
    // it as the first listener, so whatever the reporter does with the fan-out in its constructor
    // comes after that.
    auto communicationManager = getCommunicationManager();
    auto privacyManager = dataPrivacyManagerInternal();
    auto privacyChanges = proxyDataPrivacyChange();
    auto newSessions = getProxyNewSessionStarted();
    auto logger = getLogger();
    return std::make_shared<NewUserReporter>(std::move(checker), std::move(communicationManager),
                                             std::move(privacyManager), std::move(privacyChanges),
                                             std::move(newSessions), std::move(logger));
  });
}

std::shared_ptr<AgentVersionChecker> Assembly::agentVersionChecker() {
  return SingletonScopeContainer::getOrRegister<AgentVersionChecker>([this] {
    auto timeline = getTimeline();
    return std::make_shared<AgentVersionChecker>(std::move(timeline), getLogger());
  });
}

// Device facts
// -------------------------------------------------------------------------------------

std::shared_ptr<JailbreakDetectorProtocol> Assembly::getJailbreakDetector() {
  return SingletonScopeContainer::getOrRegister<JailbreakDetectorProtocol>(
      []() -> std::shared_ptr<JailbreakDetectorProtocol> {
        // The five checks are created in place and not registered, so no other getter can hand
        // them out. The factory captures no Assembly because the device and the file manager come
        // from platform-wide accessors; that also means the detector can never be part of a
        // dependency loop between getters.
        return std::make_shared<JailbreakDetector>(
            std::make_shared<DeviceSimulatorCheck>(platform::UIDevice::current()),
            std::make_shared<FileManagerExistsChecker>(platform::FileManager::defaultManager()),
            std::make_shared<FileWriter>(), std::make_shared<DylibChecker>(),
            std::make_shared<ForkChecker>());
      });
}

std::shared_ptr<ScreenProviderProtocol> Assembly::getScreenProvider() {
  return SingletonScopeContainer::getOrRegister<ScreenProviderProtocol>(
      [this]() -> std::shared_ptr<ScreenProviderProtocol> {
        return std::make_shared<ScreenProvider>(getLogger());
      });
}

std::shared_ptr<DynamicDataProviderProtocol> Assembly::getDynamicDataProvider() {
  return SingletonScopeContainer::getOrRegister<DynamicDataProviderProtocol>(
      [this]() -> std::shared_ptr<DynamicDataProviderProtocol> {
        // A statement of its own, so the screen provider exists before the device state monitor is
        // asked for in the next one.
        auto screenProvider = getScreenProvider();
        return DynamicDataProvider::make(std::move(screenProvider), getDeviceStateMonitor());
      });
}

std::shared_ptr<DeviceStateMonitor> Assembly::getDeviceStateMonitor() {
  return SingletonScopeContainer::getOrRegister<DeviceStateMonitor>(
      [this] { return std::make_shared<DeviceStateMonitor>(getLogger()); });
}

std::shared_ptr<NetworkProtocolManager> Assembly::getNetworkProtocolManager() {
  return SingletonScopeContainer::getOrRegister<NetworkProtocolManager>([this] {
    // The radio provider's factory takes no dependencies, so this chain ends there: network
    // protocol manager, then radio provider.
    return std::make_shared<NetworkProtocolManager>(getRadioAccessTechnologyProvider());
  });
}

std::shared_ptr<RadioAccessTechnologyProvider> Assembly::getRadioAccessTechnologyProvider() {
  return SingletonScopeContainer::getOrRegister<RadioAccessTechnologyProvider>(
      [] { return std::make_shared<RadioAccessTechnologyProvider>(); });
}

std::shared_ptr<BasicDataProviderProtocol> Assembly::getBasicDataProvider() {
  return SingletonScopeContainer::getOrRegister<BasicDataProviderProtocol>(
      [this]() -> std::shared_ptr<BasicDataProviderProtocol> {
        // Asking for the basic data also builds the jailbreak detector. This reaches the services
        // that fetch the provider in turn, among them the beacon connection factory, the app state
        // tracker and the agent crash detector.
        auto jailbreakDetector = getJailbreakDetector();
        return std::make_shared<BasicDataProvider>(std::move(jailbreakDetector), getLogger());
      });
}

// App state
// ----------------------------------------------------------------------------------------

template <class T>
std::shared_ptr<JSONDataStoreProtocol<T>> Assembly::getJSONDataStore(const std::string& fileName) {
  // The registry is given only the type JSONDataStoreProtocol<T>; fileName is no part of the key.
  // Each T must therefore go with one file name: a second name for the same T would not make a
  // separate entry. To store another kind of record in its own file, give it its own type.
  return SingletonScopeContainer::getOrRegister<JSONDataStoreProtocol<T>>(
      [this, &fileName]() -> std::shared_ptr<JSONDataStoreProtocol<T>> {
        // The full path is worked out here, once for the store being built, from the application
        // support directory and fileName. The two getLogger() calls and the other arguments are
        // evaluated in no fixed order, so none of them may rely on another having run.
        return std::make_shared<JSONDataStore<T>>(
            getItemStore(), platform::FileManager::defaultManager(),
            PathHelper::getApplicationSupportDirectoryForFile(fileName, getLogger()), getLogger());
      });
}

std::shared_ptr<AppStateTrackerProtocol> Assembly::getAppStateTracker() {
  return SingletonScopeContainer::getOrRegister<AppStateTrackerProtocol>(
      [this]() -> std::shared_ptr<AppStateTrackerProtocol> {
        auto dataProvider = getBasicDataProvider();
        // Asking for the tracker builds crash reporting as well, so crash reporting and what it
        // needs (debugger detector, timeline, property manager) must not ask for the tracker in
        // return.
        auto crashReporting = getCrashReporting();
        // This use instantiates the template for AppStateTrackingData within this file. The
        // template body lives in this source file and not in a header, so a type used only from
        // another source file needs an explicit instantiation like the one for BeaconEvent below,
        // or the link fails.
        auto dataStore = getJSONDataStore<AppStateTrackingData>(AppStateTracker::kFileName);
        return std::make_shared<AppStateTracker>(std::move(dataProvider), std::move(crashReporting),
                                                 std::move(dataStore));
      });
}

// The hang detector's store of its one event (assembly_crash.cpp).
template std::shared_ptr<JSONDataStoreProtocol<BeaconEvent>> Assembly::getJSONDataStore<BeaconEvent>(
    const std::string& fileName);

std::shared_ptr<UserSessionIdentityStoring> Assembly::userSessionIdentityStore() {
  return SingletonScopeContainer::getOrRegister<UserSessionIdentityStoring>(
      [this]() -> std::shared_ptr<UserSessionIdentityStoring> {
        // UserSessionIdentity is a type of its own, so its store has a registry entry apart from
        // those for AppStateTrackingData and BeaconEvent. The identity store wraps the JSON store
        // and leaves the path and file manager to it.
        return std::make_shared<UserSessionIdentityStore>(
            getJSONDataStore<UserSessionIdentity>(UserSessionIdentityStore::kFileName));
      });
}

}  // namespace qvx
