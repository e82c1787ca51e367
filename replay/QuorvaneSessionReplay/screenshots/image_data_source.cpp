/*
 * Picks the window to capture, preferring an override that is read and written under one mutex.
 * The application is asked only after the getter has released that lock and returned no window.
 */
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"

#include <utility>

#include "platform/uikit/ui_application.h"

namespace qvx::replay {

std::shared_ptr<platform::UIWindow> ImageDataSource::keyWindow() const {
  if (auto window = currentUIWindow()) return window;
  return platform::UIApplication::sharedApplication()->keyWindow();
}

std::shared_ptr<platform::UIWindow> ImageDataSource::currentUIWindow() const {
  std::lock_guard lock(lock_);
  return currentUIWindow_;
}

void ImageDataSource::setCurrentUIWindow(std::shared_ptr<platform::UIWindow> window) {
  std::lock_guard lock(lock_);
  currentUIWindow_ = std::move(window);
}

}  // namespace qvx::replay
