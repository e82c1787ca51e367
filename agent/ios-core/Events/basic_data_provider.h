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

  std::optional<std::string> appShortVersion() const override;
  std::string operatingSystemVersion() const override { return operatingSystemVersion_; }
  bool isDeviceRooted() override;

 private:
  std::shared_ptr<JailbreakDetectorProtocol> jailBreakDetector_;
  std::string operatingSystemVersion_;
  std::once_flag rootedOnce_;
  bool rooted_ = false;
};

}  // namespace qvx
