#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/system/device.h"
#include "platform/kernel/process_facts.h"

namespace platform {

struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;
  bool operator==(const OperatingSystemVersion&) const = default;
};

// Facts of the running process. The environment is copied from the real one at first use; tests
// change the copy (setEnvironmentValue / ScopedEnvironmentValue), never the real environment. The
// OS version comes from the simulated device.
class ProcessInfo {
 public:
  static ProcessInfo& processInfo();

  std::map<std::string, std::string> environment() const;
  std::optional<std::string> environmentValue(const std::string& name) const;
  void setEnvironmentValue(const std::string& name, const std::string& value);
  void unsetEnvironmentValue(const std::string& name);
  // Back to the real environment.
  void resetEnvironment();

  // The command line, the program first.
  std::vector<std::string> arguments() const;
  int processIdentifier() const;
  // The file name of the executable.
  std::string processName() const;
  ProcessStartTime processStartTime() const;
  // Seconds since the device booted, on the platform clock (a manual clock moves it).
  double systemUptime() const;

  // "17.2" gives 17.2.0; parts that are missing or not numbers are 0.
  OperatingSystemVersion operatingSystemVersion() const;
  // "Version 17.2 (Build 21K365)".
  std::string operatingSystemVersionString() const;
  bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version) const;
  bool isiOSAppOnMac() const;

  Device& device() const { return Device::current(); }

 private:
  ProcessInfo();

  mutable std::mutex mutex_;
  std::map<std::string, std::string> environment_;
};

// Sets (or with no value, unsets) one variable of ProcessInfo's environment for its lifetime.
class ScopedEnvironmentValue {
 public:
  ScopedEnvironmentValue(std::string name, std::optional<std::string> value);
  ~ScopedEnvironmentValue();
  ScopedEnvironmentValue(const ScopedEnvironmentValue&) = delete;
  ScopedEnvironmentValue& operator=(const ScopedEnvironmentValue&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace platform
