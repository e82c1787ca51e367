#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/ios-core/Contracts/basic_data_provider_protocol.h"
#include "agent/ios-core/DeviceState/dynamic_data_provider_protocol.h"

namespace qvx {

// Where the device facts come from: the core module's basic and dynamic data providers and the
// network protocol manager's two texts. Installed once at start (tests install fakes); a source
// that is missing gives empty facts.
struct QVXDeviceInfoSources {
  std::shared_ptr<BasicDataProviderProtocol> basicDataProvider;
  std::shared_ptr<DynamicDataProviderProtocol> dynamicDataProvider;
  std::function<std::string()> interfaceType;
  std::function<std::string()> networkProtocol;
};

// The facts about the device, the OS and the app that the classic core reports. One object per
// session (QVXGlobals::deviceInfo). Static facts are read from the providers; network and memory
// figures are refreshed by updateDeviceInfo() on the main thread and read from any thread; the OS
// texts, the CPU name and the rooted flag are worked out once per process.
class QVXDeviceInfo : public std::enable_shared_from_this<QVXDeviceInfo> {
 public:
  // Logs, takes the locale and runs updateDeviceInfo().
  static std::shared_ptr<QVXDeviceInfo> create();

  static void setSources(QVXDeviceInfoSources sources);
  // The next osVersion(), osDescription(), cpuInfo() and isJailbroken() work their value out
  // again.
  static void resetDispatchTokens();

  std::optional<std::string> bundleIdentifier() const;
  std::optional<std::string> applicationVersion() const;
  std::optional<std::string> applicationShortVersion() const;
  std::optional<std::string> osVersion() const;
  std::string osDescription() const;
  std::string osName() const { return "tvOS"; }
  std::string modelId() const;
  std::string getModelId() const { return modelId(); }
  std::string cpuInfo() const;
  int32_t screenDensity() const;
  int32_t screenHeight() const;
  int32_t screenWidth() const;
  std::string connectionType() const;
  std::string networkProtocol() const;
  void setConnectionType(std::string value);
  void setNetworkProtocol(std::string value);
  const std::string& userLang() const { return userLang_; }
  // Nothing in this build provides a battery level.
  int32_t batteryStrengthPercent() const { return batteryStrengthPercent_.load(); }
  void setBatteryStrengthPercent(int32_t value) { batteryStrengthPercent_.store(value); }
  uint32_t totalMemoryMB() const { return totalMemoryMB_.load(); }
  int32_t freeMemoryPercent() const { return freeMemoryPercent_.load(); }
  int32_t activeMemoryPercent() const { return activeMemoryPercent_.load(); }
  int32_t inactiveMemoryPercent() const { return inactiveMemoryPercent_.load(); }
  int32_t wiredMemoryPercent() const { return wiredMemoryPercent_.load(); }
  // Follows isPortraitOrientation().
  bool portraitOrientation() const { return isPortraitOrientation(); }
  // YES when the dynamic data provider reports no orientation or "portrait".
  bool isPortraitOrientation() const;
  // The basic data provider's answer, asked once per process.
  bool isJailbroken() const;

  // On the main thread: refresh network and memory facts. Elsewhere: queue that on the main queue
  // and return.
  void updateDeviceInfo();
  void updateNetworkConnectionAndProtocol();
  void updateMemoryValues();

  // Kernel and text helpers.
  static std::optional<std::string> getSysInfoByName(const char* name);
  static std::string getCpuSubtype();
  // "21.6.0" gives "macOS 12"; malformed versions give "".
  static std::string darwinVersionToSystemVersionFrom(const std::optional<std::string>& version);
  // "Version 17.2 (Build 21K365)" gives "tvOS 17.2"; a text without a version gives "tvOS".
  static std::string osDescriptionFrom(const std::string& version);

  QVXDeviceInfo(const QVXDeviceInfo&) = delete;
  QVXDeviceInfo& operator=(const QVXDeviceInfo&) = delete;

 protected:
  QVXDeviceInfo();

 private:
  mutable std::mutex connectionLock_;
  std::string connectionType_;
  std::string networkProtocol_;
  std::string userLang_;
  std::atomic<int32_t> batteryStrengthPercent_{0};
  std::atomic<uint32_t> totalMemoryMB_{0};
  std::atomic<int32_t> freeMemoryPercent_{0};
  std::atomic<int32_t> activeMemoryPercent_{0};
  std::atomic<int32_t> inactiveMemoryPercent_{0};
  std::atomic<int32_t> wiredMemoryPercent_{0};
};

}  // namespace qvx
