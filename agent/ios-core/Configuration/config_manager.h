#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Events/proxy_configuration_changes.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/url.h"

namespace qvx {

class PropertyManager;

// The in-memory copies of the stored documents; an empty entry sends the next read to the file.
struct ConfigCache {
  std::optional<BeaconResponseV3> configV3;
  std::optional<BeaconResponseV4> configV4;
};

// The one store of the server configuration: keeps the version 3 and version 4 documents in files
// of the agent storage directory and in memory, merges received documents into them, tells the
// listeners of every processed version 4 document and answers the configuration questions of the
// other services.
//
// Every file access and every change of the cache is a synchronous block on the manager's serial
// queue, so no operation may be called from a block running on that queue. Listeners are called
// on the caller's thread.
class ConfigManager final : public ConfigurationManageable,
                            public Gen3ConfigProvider,
                            public HybridInformationProvider,
                            public TraceContextConfigProvider,
                            public LegacyConfigHelper {
 public:
  static constexpr const char* kQueueLabel = "com.quorvane.config.queue";

  ConfigManager(std::shared_ptr<platform::FileManager> fileManager,
                std::shared_ptr<PropertyManager> propertyManager, platform::URL configsPath,
                std::shared_ptr<ProxyConfigurationChanges> proxyConfigurationChanges,
                Dispatching queue, std::shared_ptr<LoggerProtocol> logger,
                std::shared_ptr<SelfMonitoring> selfMonitoring);

  // Creates the storage directory, with its parents, when nothing is there; errors are ignored.
  void makeConfigsDirIfNeeded();

  // ConfigurationManageable
  std::unique_ptr<BeaconResponse> process(const BeaconResponse& config) override;
  void persist(const BeaconResponse& config) override;
  void removeConfigV3() override;
  void removeConfigV4() override;
  void resetConfigToDefault() override;
  std::optional<BeaconResponseV3> readConfigV3() const override;
  std::optional<BeaconResponseV4> readConfigV4() const override;
  bool didChangeEnvironment() const override;
  bool captureOn() const override;

  // Gen3ConfigProvider
  bool gen3Enabled() const override;
  bool rum3gIDsEnabled() const override { return false; }
  bool isTouchUserInteractionEnabled() const override;
  bool isRotationUserInteractionEnabled() const override;
  bool isGestureUserInteractionEnabled() const override;

  // HybridInformationProvider and TraceContextConfigProvider
  bool agentStatus() const override;
  std::string traceStateKeyPrefix() const override;
  bool traceContextEnabled() const override;

  // LegacyConfigHelper
  std::optional<platform::Bytes> readConfigV3AsData() const override;
  platform::ValueDict defaultConfigV3() const override;
  platform::ValueDict sanitizeConfigV3(const platform::ValueDict& config) const override;
  platform::ValueDict sanitizeConfigV3Objc(
      const std::optional<platform::ValueDict>& config) const override;
  platform::ValueDict mergeCurrentConfigV3(const platform::ValueDict& currentConfig,
                                           const platform::ValueDict& newConfig) const override;
  std::optional<platform::ValueDict> mergeCurrentConfigV3Objc(
      const std::optional<platform::ValueDict>& currentConfig,
      const std::optional<platform::ValueDict>& newConfig) const override;
  void persistConfigV3Objc(const std::optional<platform::ValueDict>& config) override;

  const std::string configFileNameV3Legacy = "QVXBeaconConfig.dat";
  const std::string configFileNameV3 = "QVXBeaconConfig_v3.dat";
  const std::string configFileNameV4 = "QVXBeaconConfig_v4.dat";

 private:
  BeaconResponseV4 processV4(const BeaconResponseV4& received);
  BeaconResponseV3 processV3(const BeaconResponseV3& received);
  void resolveEnvironmentId(const BeaconResponseV4& serverConfig);

  // The stored version 3 document as it is in the file, without the read-time adjustments.
  std::optional<BeaconResponseV3> readStoredConfigV3() const;

  // On the queue.
  template <class Document>
  std::optional<Document> readConfigSynced(std::optional<Document> ConfigCache::*entry) const;
  std::optional<platform::Bytes> readDataSynced(bool bp4Config) const;
  void persistSynced(const platform::ValueDict& dict, bool bp4Config);
  void removeConfigV3Synced() const;
  void removeConfigV4Synced() const;
  void removeFileSynced(const std::string& path, const char* failureText) const;

  std::string pathOf(const std::string& fileName) const;

  Dispatching queue_;
  std::shared_ptr<platform::FileManager> fileManager_;
  std::shared_ptr<PropertyManager> propertyManager_;
  platform::URL configsPath_;
  std::shared_ptr<ProxyConfigurationChanges> proxyConfigurationChanges_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<SelfMonitoring> selfMonitoring_;
  // Guarded by queue_.
  mutable ConfigCache cache_;
};

}  // namespace qvx
