#pragma once

#include <optional>
#include <string>

namespace qvx {

// Static facts of the agent, the operating system, the device and the app.
class BasicDataProviderProtocol {
 public:
  virtual ~BasicDataProviderProtocol() = default;
  virtual std::string agentVersion() const = 0;
  virtual std::string operatingSystemName() const = 0;
  // The device's system version, taken once when the provider is made.
  virtual std::string operatingSystemVersion() const = 0;
  virtual std::string deviceManufacturer() const = 0;
  // The hardware model identifier ("iPhone15,2"); nothing when the system does not tell.
  virtual std::optional<std::string> deviceModelIdentifier() const = 0;
  // Whether the device is opened up (jailbroken), worked out on the first read and kept.
  virtual bool isDeviceRooted() = 0;
  // The bundle's CFBundleVersion, CFBundleShortVersionString, identifier and CFBundleExecutable;
  // nothing when the bundle has none.
  virtual std::optional<std::string> appVersion() const = 0;
  virtual std::optional<std::string> appShortVersion() const = 0;
  virtual std::optional<std::string> appBundle() const = 0;
  virtual std::optional<std::string> executableName() const = 0;
};

}  // namespace qvx
