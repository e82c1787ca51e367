#pragma once

#include <optional>
#include <string>

namespace qvx {

// Static facts of the app and the device.
class BasicDataProviderProtocol {
 public:
  virtual ~BasicDataProviderProtocol() = default;
  // The bundle's identifier and CFBundleVersion; nothing when the bundle has none.
  virtual std::optional<std::string> appBundle() const = 0;
  virtual std::optional<std::string> appVersion() const = 0;
  // The bundle's CFBundleShortVersionString; nothing when it has none.
  virtual std::optional<std::string> appShortVersion() const = 0;
  // The device's system version, taken once when the provider is made.
  virtual std::string operatingSystemVersion() const = 0;
  // The hardware model identifier ("iPhone15,2").
  virtual std::string deviceModelIdentifier() const = 0;
  // Whether the device is opened up (jailbroken), worked out on the first read and kept.
  virtual bool isDeviceRooted() = 0;
};

}  // namespace qvx
