#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers.h"

namespace qvx::replay {

// The registry of the view controllers on screen and the area each shows (key
// "VisibleViewControllersDataSource"). An update walks the window from front to back and registers
// every controller whose views it meets, once, at its first view. Main thread only.
class VisibleViewControllersDataSource {
 public:
  virtual ~VisibleViewControllersDataSource() = default;

  std::optional<VisibleVCObject> getVisibleVCObject(const std::string& key) const;
  VisibleViewControllers getVisibleViewControllers() const { return visibleViewControllers_; }
  // Rebuilds the registry from `window`.
  virtual void updateVisibleViewControllers(const std::shared_ptr<platform::UIWindow>& window) = 0;
  bool getContainsTransparentSubview() const { return containsTransparentSubview_; }
  // The key of the controller registered most recently, kept from one update to the next.
  const std::optional<std::string>& lastVCUpdated() const { return lastVCUpdated_; }

 protected:
  // Empties the registry and walks the window, calling registerController() for each controller
  // met for the first time (the walk depth is 1 for the window's subviews).
  void walk(const platform::UIWindow& window);
  virtual void registerController(const std::shared_ptr<UIViewController>& vc, bool transparent,
                                  int depth) = 0;
  void store(const std::string& key, VisibleVCObject entry);

  VisibleViewControllers visibleViewControllers_;
  // Keys in the order of registration in this update.
  std::vector<std::string> registrationOrder_;
  bool containsTransparentSubview_ = false;
  std::optional<std::string> lastVCUpdated_;

 private:
  void walkSubviews(const UIView& view, int depth);
};

// Asks the view hierarchy walk for each controller's area relative to the window's top controller.
class VisibleViewControllersDataSourceImpl : public VisibleViewControllersDataSource {
 public:
  void updateVisibleViewControllers(const std::shared_ptr<platform::UIWindow>& window) override;

 private:
  void registerController(const std::shared_ptr<UIViewController>& vc, bool transparent,
                          int depth) override;
  std::shared_ptr<UIViewController> top_;
};

// Measures each controller's visible content and settles overlaps by depth (used when the agent's
// "shouldUseNewVcImplementation" property is set).
class NewVisibleViewControllersDataSourceImpl : public VisibleViewControllersDataSource {
 public:
  void updateVisibleViewControllers(const std::shared_ptr<platform::UIWindow>& window) override;

 private:
  void registerController(const std::shared_ptr<UIViewController>& vc, bool transparent,
                          int depth) override;
};

}  // namespace qvx::replay
