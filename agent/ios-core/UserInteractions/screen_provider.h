#pragma once

#include <memory>
#include <mutex>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/UserInteractions/screen_provider_protocol.h"
#include "platform/uikit/ui_screen.h"

namespace qvx {

class ScreenProvider final : public ScreenProviderProtocol {
 public:
  explicit ScreenProvider(std::shared_ptr<LoggerProtocol> logger);

  void fetchScreenIfNeeded() override;
  platform::CGRect screenBounds() const override;
  double screenScale() const override;

 private:
  std::shared_ptr<LoggerProtocol> logger_;
  mutable std::mutex lock_;
  platform::CGRect screenBounds_{};
  double screenScale_ = 0;
  std::shared_ptr<platform::UIScreen> screen_;
};

}  // namespace qvx
