// Persistence: the event store, the shared store of the small files and the version file.
#include <utility>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Communication/BeaconRequest/DataSource/events_data_source.h"
#include "agent/ios-core/Contracts/basic_data_provider_protocol.h"
#include "agent/ios-core/Contracts/proxy_session_config.h"
#include "agent/ios-core/NewUser/proxy_new_session_started.h"
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config_store.h"
#include "agent/ios-core/Dispatching/core_timer.h"
#include "agent/ios-core/Persistence/Database/sqlite_database_file_size_monitor.h"
#include "agent/ios-core/Persistence/Database/sqlite_manager.h"
#include "agent/ios-core/Persistence/ItemStore/Common/agent_update_detector.h"
#include "agent/ios-core/Persistence/ItemStore/Common/item_store.h"
#include "agent/ios-core/Persistence/path_helper.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/quorvane_core_agent.h"

namespace qvx {

// Sets up on-disk storage in two forms: an SQLite-backed source for events, and small files that
// go through one shared ItemStore. The session config store, the agent update detector and the
// line number mapping cache use that ItemStore and differ by the file path they pass. The session
// config store also receives two proxies, and the hybrid publisher listens on those same proxies.
std::shared_ptr<EventsDataSourceProtocol> Assembly::getEventsDataSource() {
  return SingletonScopeContainer::getOrRegister<EventsDataSourceProtocol>(
      [this]() -> std::shared_ptr<EventsDataSourceProtocol> {
        auto logger = getLogger();
        auto selfMonitoring = getLegacySelfMonitoringManager();
        SQLiteDatabaseFileManager fileManager("QVEvents_", getBasicDataProvider()->agentVersion());
        // Takes the file manager while it is still intact; the monitor below receives it by move.
        // Building the monitor first would hand this constructor a moved-from object.
        auto manager = std::make_shared<SQLiteManager>(FilePersistenceMode::disk, fileManager,
                                                       logger, getTimeline());
        // The monitor gets a copy of the manager pointer, and the data source takes the local
        // itself afterwards, so both work on one SQLiteManager.
        auto monitor = std::make_shared<SQLiteDatabaseFileSizeMonitor>(
            CoreTimer::make(), manager,
            std::make_shared<const SQLiteDatabaseFileManager>(std::move(fileManager)), logger,
            std::move(selfMonitoring), getTimeline());
        // The monitor is created whatever this property says. The flag travels beside it, and the
        // data source receives both.
        const bool monitoring = getPropertyManager()->enableOfflineRecovery();
        return std::make_shared<EventsDataSource>(std::move(manager), std::move(monitor),
                                                  monitoring, getLogger());
      });
}

std::shared_ptr<SessionConfigStoreProtocol> Assembly::getSessionConfigStore() {
  return SingletonScopeContainer::getOrRegister<SessionConfigStoreProtocol>(
      [this]() -> std::shared_ptr<SessionConfigStoreProtocol> {
        auto logger = getLogger();
        auto store = std::make_shared<SessionConfigStore>(
            getItemStore(),
            PathHelper::getApplicationSupportDirectoryForFile("QVXCoreSessionConfig.dat", logger),
            logger, proxySessionConfig(), getProxyNewSessionStarted());
        // Runs once, inside the factory and before the store is returned, so callers get a store
        // whose legacy cleanup has been carried out. The path differs from the live file,
        // QVXCoreSessionConfig.dat.
        store->cleanupLegacyData(
            PathHelper::getApplicationSupportDirectoryForFile("qvx.dat", logger));
        return store;
      });
}

// Has no dependencies, so a listener such as the hybrid publisher and the session config store can
// fetch it in either order without building each other.
std::shared_ptr<ProxySessionConfig> Assembly::proxySessionConfig() {
  return SingletonScopeContainer::getOrRegister<ProxySessionConfig>(
      [] { return std::make_shared<ProxySessionConfig>(); });
}

std::shared_ptr<ItemStoreProtocol> Assembly::getItemStore() {
  return SingletonScopeContainer::getOrRegister<ItemStoreProtocol>(
      [this]() -> std::shared_ptr<ItemStoreProtocol> {
        // One instance serves several files, so the file name is what separates its users. A new
        // user needs a name of its own, distinct from QVXCoreSessionConfig.dat,
        // QVXCoreAgentVersion.dat and QVXSwiftLineNumberMapping.json.
        return std::make_shared<ItemStore>(getLogger());
      });
}

std::shared_ptr<AgentUpdateDetecting> Assembly::agentUpdateDetector() {
  return SingletonScopeContainer::getOrRegister<AgentUpdateDetecting>(
      [this]() -> std::shared_ptr<AgentUpdateDetecting> {
        // The version comes from the kAgentVersion constant, not from the basic data provider as
        // in getEventsDataSource, so building the detector does not require that provider.
        return std::make_shared<AgentUpdateDetector>(
            getItemStore(),
            PathHelper::getApplicationSupportDirectoryForFile("QVXCoreAgentVersion.dat", getLogger()),
            QuorvaneCoreAgent::kAgentVersion);
      });
}

}  // namespace qvx
