#pragma once

#include <memory>
#include <mutex>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/screen_provider_protocol.h"
#include "platform/uikit/cg_geometry.h"
#include "platform/uikit/ui_screen.h"

namespace qvx {

// Finds the app's screen once, through the application delegate's window or else the key window
// of a connected window scene, and keeps its bounds and scale as they were then (not refreshed on
// rotation). Until a screen is found every read searches again and answers zeros.
class ScreenProvider final : public ScreenProviderProtocol {
 public:
  explicit ScreenProvider(std::shared_ptr<LoggerProtocol> logger);

  double width() override;
  double height() override;
  double scale() override;

 private:
  void fetchScreenIfNeeded();
  std::shared_ptr<platform::UIScreen> fetchScreenFromDelegate();
  std::shared_ptr<platform::UIScreen> fetchScreenFromScenes();
  void info(const char* message);

  std::shared_ptr<LoggerProtocol> logger_;
  std::mutex lock_;
  platform::CGRect screenBounds_{};
  double screenScale_ = 0;
  std::shared_ptr<platform::UIScreen> screen_;
};

}  // namespace qvx
