/*
 * Wires up the logging, configuration, data privacy and clock services. An accessor hands
 * SingletonScopeContainer a key type and a factory, and the factory calls further accessors, so
 * asking for one service first builds those it depends on. These calls must not form a circle: the
 * logger needs the dependency connector, which needs the self-monitoring manager, and that manager
 * therefore gets a function that fetches the logger later. Some objects are registered under two
 * interface types, the second entry being a cast of the first.
 */
#include "agent/ios-core/Assembly/assembly.h"

#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/file_logger.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/source_module_logging_provider.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Persistence/path_helper.h"
#include "agent/ios-core/PropertyManager/environment_reader.h"
#include "agent/ios-core/PropertyManager/plist_reader.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/PropertyManager/property_validator.h"
#include "agent/ios-core/SelfMonitoring/legacy_self_monitoring_manager.h"
#include "agent/ios-core/Swizzle/swizzle_instrumentor.h"
#include "agent/ios-core/Timeline/mach_time_provider.h"
#include "agent/ios-core/Timeline/timeline.h"
#include "platform/foundation/system/file_manager.h"

namespace qvx {

namespace {

// The class-level hook installs use the registry's engine, asked for on each call. Handed when the
// library is loaded, so no install ever runs before it.
[[maybe_unused]] const bool kSwizzleEngineHanded = [] {
  // Passing a function puts off building the instrumentor, so loading the library does not pull in
  // the services behind it.
  SwizzlingProtocol::useEngine([] { return Assembly::shared().swizzleInstrumentor(); });
  // The value itself is of no use; the constant exists so that its initialiser runs at load time.
  return true;
}();

}  // namespace

Assembly& Assembly::shared() {
  // Initialisation of a local static happens once even when several threads arrive together. The
  // object is held by pointer, so no destructor runs at exit and code running that late can still
  // call it.
  static Assembly* const instance = new Assembly();
  return *instance;
}

// Logging, configuration and self-monitoring ------------------------------------------------------

std::shared_ptr<LoggerProtocol> Assembly::getLogger() { return retainedLogger(); }

const std::shared_ptr<LoggerProtocol>& Assembly::retainedLogger() {
  return SingletonScopeContainer::retained<LoggerProtocol>(
      [this]() -> std::shared_ptr<LoggerProtocol> {
        // Kept for the life of the process: it reaches the registry, not this Assembly.
        FileLogger::setFilePathProvider([](std::string_view fileName) {
          // The logger is still being built when this function is installed, so it is looked up
          // only when a path is asked for.
          return PathHelper::getApplicationSupportDirectoryForFile(
                     std::string(fileName), Assembly::shared().retainedLogger())
              .path();
        });
        auto fileLoggerQueue = Dispatching::serial("com.quorvane.filelogger.queue").queue();
        // Created after the path provider is set, so the file logger cannot meet a time without
        // one.
        auto fileLogger = FileLogger::create(platform::FileManager::defaultManager(),
                                             fileLoggerQueue, FileLogger::tenMibInBytes);
        auto sourceModuleProvider = std::make_shared<SourceModuleLoggingProvider>();
        // dependencyConnector() builds the connector and the self-monitoring manager while the
        // logger is not yet registered. Neither of their factories may call getLogger() directly,
        // or the logger would wait on itself.
        return std::make_shared<Logger>(std::move(fileLogger), std::move(sourceModuleProvider),
                                        dependencyConnector());
      });
}

std::shared_ptr<LegacyLoggerProtocol> Assembly::getLegacyLogger() {
  return SingletonScopeContainer::getOrRegister<LegacyLoggerProtocol>(
      [this]() -> std::shared_ptr<LegacyLoggerProtocol> {
        // The logger registered under LoggerProtocol, under a second key.
        return std::dynamic_pointer_cast<LegacyLoggerProtocol>(getLogger());
      });
}

std::shared_ptr<SelfMonitoring> Assembly::getLegacySelfMonitoringManager() {
  return SingletonScopeContainer::getOrRegister<SelfMonitoring>(
      []() -> std::shared_ptr<SelfMonitoring> {
        // Asked for when the manager writes: the logger's own construction makes the manager.
        return std::make_shared<LegacySelfMonitoringManager>(
            [] { return Assembly::shared().getLogger(); });
      });
}

std::shared_ptr<DependencyConnector> Assembly::dependencyConnector() {
  return SingletonScopeContainer::getOrRegister<DependencyConnector>([this] {
    // The connector wants the manager's SelfMonitoringLogging side. The cast shares ownership with
    // the registered object and would give an empty pointer if the manager lacked that interface.
    auto manager =
        std::dynamic_pointer_cast<SelfMonitoringLogging>(getLegacySelfMonitoringManager());
    return std::make_shared<DependencyConnector>(std::move(manager));
  });
}

std::shared_ptr<PropertyManager> Assembly::getPropertyManager() {
  return retainedPropertyManager();
}

const std::shared_ptr<PropertyManager>& Assembly::retainedPropertyManager() {
  return SingletonScopeContainer::retained<PropertyManager>([this] {
    // getPropertyValidator() returns a value, so the property manager gets a validator object of
    // its own, separate from the registry's.
    auto validator = std::make_shared<PropertyValidator>(getPropertyValidator());
    auto plistReader = getPlistReader();
    auto environmentReader = std::make_shared<EnvironmentReader>();
    // The logger exists by now, because the validator and the plist reader are built with it.
    // Building the logger must therefore never ask for the property manager.
    auto logger = getLogger();
    return std::make_shared<PropertyManager>(std::move(validator), std::move(plistReader),
                                             std::move(environmentReader), std::move(logger));
  });
}

PropertyValidator Assembly::getPropertyValidator() {
  // A record: every request receives a copy of the stored value.
  return SingletonScopeContainer::getOrRegister<PropertyValidator>(
      [this] { return PropertyValidator(getLogger()); });
}

std::shared_ptr<PlistReader> Assembly::getPlistReader() {
  return SingletonScopeContainer::getOrRegister<PlistReader>(
      [this] { return std::make_shared<PlistReader>(getLogger()); });
}

// Data privacy ------------------------------------------------------------------------------------

std::shared_ptr<DataPrivacyManagerProtocol> Assembly::dataPrivacyManager() {
  // Both keys lead to one object only while DataPrivacyManager implements both protocols;
  // otherwise the cast below stores an empty pointer.
  return SingletonScopeContainer::getOrRegister<DataPrivacyManagerProtocol>(
      [this]() -> std::shared_ptr<DataPrivacyManagerProtocol> {
        // The manager registered under DataPrivacyManagerInternalProtocol, under a second key.
        return std::dynamic_pointer_cast<DataPrivacyManagerProtocol>(dataPrivacyManagerInternal());
      });
}

std::shared_ptr<DataPrivacyManagerInternalProtocol> Assembly::dataPrivacyManagerInternal() {
  return SingletonScopeContainer::getOrRegister<DataPrivacyManagerInternalProtocol>(
      [this]() -> std::shared_ptr<DataPrivacyManagerInternalProtocol> {
        auto logger = getLogger();
        // The proxy has its own registry key, so whoever asks for proxyDataPrivacyChange() reaches
        // the same fan-out this manager was given.
        auto proxy = proxyDataPrivacyChange();
        return std::make_shared<DataPrivacyManager>(
            std::move(logger), std::move(proxy),
            Dispatching::serial(DataPrivacyManager::kQueueLabel));
      });
}

std::shared_ptr<ProxyDataPrivacyChange> Assembly::proxyDataPrivacyChange() {
  return SingletonScopeContainer::getOrRegister<ProxyDataPrivacyChange>(
      [] { return std::make_shared<ProxyDataPrivacyChange>(); });
}

// The agent clock ---------------------------------------------------------------------------------

std::shared_ptr<TimelineProtocol> Assembly::getTimeline() { return retainedTimeline(); }

const std::shared_ptr<TimelineProtocol>& Assembly::retainedTimeline() {
  return SingletonScopeContainer::retained<TimelineProtocol>(
      [this]() -> std::shared_ptr<TimelineProtocol> {
        // C++ leaves the order of these two accessor calls open. Either order works, since the
        // time provider's factory asks for no other service.
        return std::make_shared<Timeline>(getMatchTimeProvider(), std::nullopt, std::nullopt,
                                          getLogger());
      });
}

// Depends on nothing else in the registry, so any factory may ask for it without closing a circle.
std::shared_ptr<MachTimeProvider> Assembly::getMatchTimeProvider() {
  return SingletonScopeContainer::getOrRegister<MachTimeProvider>(
      [] { return std::make_shared<MachTimeProvider>(); });
}

}  // namespace qvx
