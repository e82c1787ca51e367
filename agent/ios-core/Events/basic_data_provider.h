#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/ios-core/Events/basic_data_provider_protocol.h"
#include "agent/ios-core/Jailbreak/jailbreak_detector.h"

namespace qvx {

class BasicDataProvider final : public BasicDataProviderProtocol {
 public:
  explicit BasicDataProvider(std::shared_ptr<JailbreakDetectorProtocol> jailBreakDetector);

  std::optional<std::string> appBundle() const override { return appBundle_; }
  std::optional<std::string> appVersion() const override { return appVersion_; }
  std::optional<std::string> appShortVersion() const override { return appShortVersion_; }
  std::string operatingSystemVersion() const override { return operatingSystemVersion_; }
  std::string deviceModelIdentifier() const override { return deviceModelIdentifier_; }
  bool isDeviceRooted() override;

 private:
  std::shared_ptr<JailbreakDetectorProtocol> jailBreakDetector_;
  // All taken when the provider is made: the exit handler reads them while the process's static
  // objects (the main bundle among them) may already be gone.
  std::optional<std::string> appBundle_;
  std::optional<std::string> appVersion_;
  std::optional<std::string> appShortVersion_;
  std::string operatingSystemVersion_;
  std::string deviceModelIdentifier_;
  std::once_flag rootedOnce_;
  bool rooted_ = false;
};

}  // namespace qvx
