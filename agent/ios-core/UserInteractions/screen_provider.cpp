/*
 * Answers the screen's width, height and scale from values cached at the first successful search.
 * Each getter takes the lock, lets fetchScreenIfNeeded fill the cache and then reads it. The fetch
 * functions take no lock themselves and rely on the getter holding it.
 */
#include "agent/ios-core/UserInteractions/screen_provider.h"

#include <utility>

#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_scene.h"
#include "platform/uikit/ui_window.h"

namespace qvx {

ScreenProvider::ScreenProvider(std::shared_ptr<LoggerProtocol> logger)
    : logger_(std::move(logger)) {}

void ScreenProvider::info(const char* message) {
  if (logger_) logger_->info(LogCategory::device, __FILE__, __LINE__, message);
}

void ScreenProvider::fetchScreenIfNeeded() {
  // A non-null screen_ marks the cache as filled, so it is set together with bounds and scale.
  if (screen_) return;
  auto screen = fetchScreenFromDelegate();
  if (!screen) screen = fetchScreenFromScenes();
  if (!screen) return;
  screen_ = screen;
  screenBounds_ = screen->bounds();
  screenScale_ = screen->scale();
  if (logger_) {
    logger_->info(LogCategory::device, __FILE__, __LINE__,
                  "Found UIScreen " + screen->description() + ".");
  }
}

std::shared_ptr<platform::UIScreen> ScreenProvider::fetchScreenFromDelegate() {
  auto app = platform::UIApplication::sharedApplication();
  const platform::Id delegate = app ? app->delegate() : nullptr;
  const platform::Sel windowSelector = QVX_SEL("window");
  // The window property is optional for a delegate, and sending a selector it does not implement
  // would raise an exception.
  if (delegate && delegate->respondsToSelector(windowSelector)) {
    auto window = std::dynamic_pointer_cast<platform::UIWindow>(
        platform::msgSend<platform::Id>(delegate, windowSelector));
    // A window without a screen returns null here, which sends the caller on to the scenes.
    if (window) return window->screen();
  }
  info("UIApplication delegate doesn't have a UIWindow.");
  return nullptr;
}

std::shared_ptr<platform::UIScreen> ScreenProvider::fetchScreenFromScenes() {
  auto app = platform::UIApplication::sharedApplication();
  if (app) {
    for (const platform::Id& scene : app->connectedScenes()) {
      // Connected scenes need not be window scenes; the cast passes over the others.
      auto windowScene = std::dynamic_pointer_cast<platform::UIWindowScene>(scene);
      if (!windowScene) continue;
      for (const auto& window : windowScene->windows()) {
        // The first key window met ends the search, even if its screen is null.
        if (window && window->isKeyWindow()) return window->screen();
      }
    }
  }
  info("Connected scenes don't have a key window yet.");
  return nullptr;
}

double ScreenProvider::width() {
  std::lock_guard guard(lock_);
  fetchScreenIfNeeded();
  return screenBounds_.size.width;
}

double ScreenProvider::height() {
  std::lock_guard guard(lock_);
  fetchScreenIfNeeded();
  return screenBounds_.size.height;
}

double ScreenProvider::scale() {
  std::lock_guard guard(lock_);
  fetchScreenIfNeeded();
  return screenScale_;
}

}  // namespace qvx
