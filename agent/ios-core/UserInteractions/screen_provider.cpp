#include "agent/ios-core/UserInteractions/screen_provider.h"

#include <utility>

#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_window.h"

namespace qvx {

ScreenProvider::ScreenProvider(std::shared_ptr<LoggerProtocol> logger)
    : logger_(std::move(logger)) {}

void ScreenProvider::fetchScreenIfNeeded() {
  std::lock_guard guard(lock_);
  if (screen_ != nullptr && screenScale_ > 0) return;
  std::shared_ptr<platform::UIScreen> screen;
  if (auto app = platform::UIApplication::sharedApplication()) {
    if (auto window = app->keyWindow()) screen = window->screen();
  }
  if (screen == nullptr) screen = platform::UIScreen::mainScreen();
  if (screen == nullptr) return;
  screen_ = screen;
  screenBounds_ = screen->bounds();
  screenScale_ = screen->scale();
}

platform::CGRect ScreenProvider::screenBounds() const {
  std::lock_guard guard(lock_);
  return screenBounds_;
}

double ScreenProvider::screenScale() const {
  std::lock_guard guard(lock_);
  return screenScale_;
}

}  // namespace qvx
