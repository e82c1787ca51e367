#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// The store of the server configuration, as the services that apply it see it.
class ConfigurationManageable {
 public:
  virtual ~ConfigurationManageable() = default;

  // Takes a received document: merges it with the stored one of its version, stores and caches
  // the result and, for version 4, tells the listeners. Answers the processed document; nothing
  // for a document of another type.
  virtual std::unique_ptr<BeaconResponse> process(const BeaconResponse& config) = 0;
  // Writes the document to the file of its version.
  virtual void persist(const BeaconResponse& config) = 0;
  virtual void removeConfigV3() = 0;
  virtual void removeConfigV4() = 0;
  // Stores the default document of the version in use.
  virtual void resetConfigToDefault() = 0;
  // The stored documents (from memory, else from the file). The version 3 copy is adjusted: capture
  // on, no server switch, time stamp 0.
  virtual std::optional<BeaconResponseV3> readConfigV3() const = 0;
  virtual std::optional<BeaconResponseV4> readConfigV4() const = 0;
  // Whether the configured application id differs from the one of the stored document.
  virtual bool didChangeEnvironment() const = 0;
  virtual bool captureOn() const = 0;
};

// The switches of the event pipeline.
class Gen3ConfigProvider {
 public:
  virtual ~Gen3ConfigProvider() = default;
  virtual bool gen3Enabled() const = 0;
  virtual bool rum3gIDsEnabled() const = 0;
  virtual bool isTouchUserInteractionEnabled() const = 0;
  virtual bool isRotationUserInteractionEnabled() const = 0;
  virtual bool isGestureUserInteractionEnabled() const = 0;
};

// What hybrid and cross-platform code is told of the configuration.
class HybridInformationProvider {
 public:
  virtual ~HybridInformationProvider() = default;
  virtual bool agentStatus() const = 0;
  virtual std::string traceStateKeyPrefix() const = 0;
  virtual bool traceContextEnabled() const = 0;
};

// What the W3C trace context of web requests needs of the configuration.
class TraceContextConfigProvider {
 public:
  virtual ~TraceContextConfigProvider() = default;
  virtual bool traceContextEnabled() const = 0;
  virtual std::string traceStateKeyPrefix() const = 0;
};

// The classic core's dictionary view of the version 3 document. An absent argument stands for the
// classic core's nil.
class LegacyConfigHelper {
 public:
  virtual ~LegacyConfigHelper() = default;
  // The bytes of the version 3 file as they are; nothing without a readable file.
  virtual std::optional<platform::Bytes> readConfigV3AsData() const = 0;
  // The default version 3 document as a dictionary.
  virtual platform::ValueDict defaultConfigV3() const = 0;
  // The dictionary repaired by the version 3 sanitiser; unchanged when the sanitiser refuses it.
  virtual platform::ValueDict sanitizeConfigV3(const platform::ValueDict& config) const = 0;
  virtual platform::ValueDict sanitizeConfigV3Objc(
      const std::optional<platform::ValueDict>& config) const = 0;
  // The new dictionary when it is full, else the current one with the new dynamic part.
  virtual platform::ValueDict mergeCurrentConfigV3(const platform::ValueDict& currentConfig,
                                                   const platform::ValueDict& newConfig) const = 0;
  virtual std::optional<platform::ValueDict> mergeCurrentConfigV3Objc(
      const std::optional<platform::ValueDict>& currentConfig,
      const std::optional<platform::ValueDict>& newConfig) const = 0;
  // Writes the dictionary, unchanged, into the version 3 file.
  virtual void persistConfigV3Objc(const std::optional<platform::ValueDict>& config) = 0;
};

}  // namespace qvx
