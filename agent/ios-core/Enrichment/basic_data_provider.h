#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/ios-core/Contracts/basic_data_provider_protocol.h"
#include "agent/ios-core/Jailbreak/jailbreak_detector.h"

namespace qvx {

class LoggerProtocol;

// The static facts. The system's name and version are read when the provider is made; the others
// on their first read (under one lock), kept from then on also when there was nothing, and
// replaced by a setter.
class BasicDataProvider final : public BasicDataProviderProtocol {
 public:
  static constexpr const char* kAgentVersion = "8.349.1.1003";

  explicit BasicDataProvider(std::shared_ptr<JailbreakDetectorProtocol> jailBreakDetector,
                             std::shared_ptr<LoggerProtocol> logger = {});

  std::string agentVersion() const override { return kAgentVersion; }
  std::string operatingSystemName() const override { return operatingSystemName_; }
  std::string operatingSystemVersion() const override { return operatingSystemVersion_; }
  std::string deviceManufacturer() const override { return "Apple"; }
  std::optional<std::string> deviceModelIdentifier() const override;
  bool isDeviceRooted() override;
  std::optional<std::string> appVersion() const override;
  std::optional<std::string> appShortVersion() const override;
  std::optional<std::string> appBundle() const override;
  std::optional<std::string> executableName() const override;

  void setDeviceModelIdentifier(std::optional<std::string> value);
  void setDeviceRooted(bool value);
  void setAppVersion(std::optional<std::string> value);
  void setAppShortVersion(std::optional<std::string> value);
  void setAppBundle(std::optional<std::string> value);
  void setExecutableName(std::optional<std::string> value);

 private:
  template <class T>
  struct Lazy {
    bool known = false;
    T value{};
  };
  template <class T>
  T read(Lazy<T>& slot, const std::function<T()>& compute) const;
  std::optional<std::string> bundleText(const char* key, const char* warning) const;
  void warn(const char* message) const;

  std::shared_ptr<JailbreakDetectorProtocol> jailBreakDetector_;
  std::shared_ptr<LoggerProtocol> logger_;
  std::string operatingSystemName_;
  std::string operatingSystemVersion_;
  // One lock for every lazily computed value: a first read never races another or a setter.
  mutable std::recursive_mutex lock_;
  mutable Lazy<std::optional<std::string>> deviceModelIdentifier_;
  mutable Lazy<bool> rooted_;
  mutable Lazy<std::optional<std::string>> appVersion_;
  mutable Lazy<std::optional<std::string>> appShortVersion_;
  mutable Lazy<std::optional<std::string>> appBundle_;
  mutable Lazy<std::optional<std::string>> executableName_;
};

}  // namespace qvx
