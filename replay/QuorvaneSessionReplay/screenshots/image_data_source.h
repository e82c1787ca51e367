#pragma once

#include <memory>
#include <mutex>

namespace platform {
class UIWindow;
}

namespace qvx::replay {

// Gives the window to capture.
class ImageDataSourceProtocol {
 public:
  virtual ~ImageDataSourceProtocol() = default;
  // The app's key window, or nullptr when it has none. Main thread.
  virtual std::shared_ptr<platform::UIWindow> keyWindow() const = 0;
};

// The key window: the window set as override when there is one, else the application's key
// window. Made without an override.
class ImageDataSource final : public ImageDataSourceProtocol {
 public:
  std::shared_ptr<platform::UIWindow> keyWindow() const override;

  std::shared_ptr<platform::UIWindow> currentUIWindow() const;
  void setCurrentUIWindow(std::shared_ptr<platform::UIWindow> window);

 private:
  mutable std::mutex lock_;
  std::shared_ptr<platform::UIWindow> currentUIWindow_;
};

}  // namespace qvx::replay
