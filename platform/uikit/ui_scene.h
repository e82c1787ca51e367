#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_responder.h"

namespace platform {

class UIWindow;

inline constexpr const char* UISceneWillConnectNotification = "UISceneWillConnectNotification";
inline constexpr const char* UISceneWillEnterForegroundNotification =
    "UISceneWillEnterForegroundNotification";
inline constexpr const char* UISceneDidActivateNotification = "UISceneDidActivateNotification";
inline constexpr const char* UISceneWillDeactivateNotification =
    "UISceneWillDeactivateNotification";

// A scene of the app. The driver posts the scene notifications through the default notification
// center, on the calling thread, with the scene as the notification's object (an Id).
class UIScene : public UIResponder {
  QVX_OBJECT(UIScene)
 public:
  // alloc + init of this class or of subclass `cls`.
  static std::shared_ptr<UIScene> make(Class* cls = nullptr);

  // ---- driver ----
  // Joins the shared application's connected scenes, then posts UISceneWillConnectNotification.
  void connect();
  void enterForeground();  // UISceneWillEnterForegroundNotification
  void activate();         // UISceneDidActivateNotification
  void deactivate();       // UISceneWillDeactivateNotification

 protected:
  UIScene() = default;

 private:
  void post(const char* name);
};

// A scene that shows windows, kept in the order they were added (weakly).
class UIWindowScene : public UIScene {
  QVX_OBJECT(UIWindowScene)
 public:
  static std::shared_ptr<UIWindowScene> make();

  std::vector<std::shared_ptr<UIWindow>> windows() const;
  void addWindow(const std::shared_ptr<UIWindow>& window);
  // The interface orientation's raw value (UIInterfaceOrientation): 0 unknown, 1 portrait, 2
  // portrait upside down, 3 landscape left, 4 landscape right. 0 at first; the rotation driver
  // (ui_rotation.h) sets it.
  long interfaceOrientation() const;
  void setInterfaceOrientation(long orientation);

 protected:
  UIWindowScene() = default;

 private:
  mutable std::mutex lock_;
  std::vector<std::weak_ptr<UIWindow>> windows_;
  long interfaceOrientation_ = 0;
};

}  // namespace platform
