#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Contracts/proxy_configuration_changes.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/url.h"

namespace qvx {

class PropertyManager;

// The in-memory copies of the stored documents, each an immutable snapshot that readers share;
// an empty entry sends the next read to the file. The version 3 entry may also hold the mark of a
// file found missing, so that the readers on every event's path do not look for it each time. Written on the manager's queue only, read from
// any thread.
struct ConfigCache {
  std::atomic<std::shared_ptr<const BeaconResponseV3>> configV3;
  std::atomic<std::shared_ptr<const BeaconResponseV4>> configV4;
};

// The one store of the server configuration: keeps the version 3 and version 4 documents in files
// of the agent storage directory and in memory, merges received documents into them, tells the
// listeners of every processed version 4 document and answers the configuration questions of the
// other services.
//
// Every file access and every change of the cache is a synchronous block on the manager's serial
// queue, so no operation may be called from a block running on that queue. A document already in
// memory is read without entering the queue, and captureOn answers from a flag that every change
// of the stored documents resets (asked of the documents again at the next call, so a missing file
// is not looked for on every call). Listeners are called on the caller's thread.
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
  // The largest config file written; a larger document is not stored, and a stored file past it
  // is no file of ours.
  static constexpr std::uint64_t kLargestConfigFileBytes = 1024 * 1024;

 private:
  BeaconResponseV4 processV4(const BeaconResponseV4& received);
  BeaconResponseV3 processV3(const BeaconResponseV3& received);
  void resolveEnvironmentId(const BeaconResponseV4& serverConfig);

  // The stored version 3 document as it is in the file, without the read-time adjustments.
  std::optional<BeaconResponseV3> readStoredConfigV3() const;

  // The stored document, from memory or else read from its file on the queue.
  template <class Document>
  std::shared_ptr<const Document> snapshot(
      std::atomic<std::shared_ptr<const Document>> ConfigCache::*entry) const;
  std::shared_ptr<const BeaconResponseV4> snapshotV4() const;
  std::shared_ptr<const BeaconResponseV3> storedSnapshotV3() const;
  // The capture switch of the stored documents: version 4 first, then version 3.
  std::optional<bool> storedCapture() const;

  // What memory holds of the document: the document, or null (with the read's line) for a file
  // known to be missing; nothing when memory holds no answer.
  template <class Document>
  std::optional<std::shared_ptr<const Document>> cachedAnswer(
      std::atomic<std::shared_ptr<const Document>> ConfigCache::*entry) const;

  // On the queue.
  template <class Document>
  std::shared_ptr<const Document> readConfigSynced(
      std::atomic<std::shared_ptr<const Document>> ConfigCache::*entry) const;
  template <class Document>
  void setCached(std::atomic<std::shared_ptr<const Document>> ConfigCache::*entry,
                 std::shared_ptr<const Document> document) const;
  // `missing` (when given) is set when no file is there.
  std::optional<platform::Bytes> readDataSynced(bool bp4Config, bool* missing = nullptr) const;
  void logNoConfigFound() const;
  // The document as it is written, or nothing (with a warning) when it is no JSON object.
  std::optional<platform::ValueDict> persistableDictionary(const BeaconResponse& config) const;
  void persistSynced(const platform::ValueDict& dict, bool bp4Config);
  void removeConfigV3Synced() const;
  void removeConfigV4Synced() const;
  // False (with a warning) when the file stays.
  bool removeFileSynced(const std::string& path, const char* failureText) const;

  std::string pathOf(const std::string& fileName) const;

  Dispatching queue_;
  std::shared_ptr<platform::FileManager> fileManager_;
  std::shared_ptr<PropertyManager> propertyManager_;
  platform::URL configsPath_;
  std::shared_ptr<ProxyConfigurationChanges> proxyConfigurationChanges_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::shared_ptr<SelfMonitoring> selfMonitoring_;
  // Changed on queue_ only.
  mutable ConfigCache cache_;
  // The answer of captureOn: (generation << 2) | state, state 0 not known, 1 off, 2 on. Every
  // change of the cache moves the generation on, so an answer computed meanwhile is not kept.
  mutable std::atomic<std::uint64_t> capture_{0};
};

}  // namespace qvx
