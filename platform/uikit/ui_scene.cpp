/*
 * Turns driver calls on a scene into notifications sent with the scene as their object. Connecting
 * also enters the scene in the shared application; the other steps just post, and no state is kept
 * to check their order. A window scene adds a list of windows and an orientation, both guarded by
 * one lock.
 */
#include "platform/uikit/ui_scene.h"

#include "platform/foundation/system/notification_center.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_window.h"
#include "platform/uikit/uikit_image.h"

namespace platform {

QVX_DEFINE_CLASS(UIScene, "UIScene", UIResponder) {
  builder.image(kUIKitImagePath);
  builder.method("init", [](UIScene& self) { return self.self(); });
}

QVX_DEFINE_CLASS(UIWindowScene, "UIWindowScene", UIScene) {
  builder.image(kUIKitImagePath);
}

std::shared_ptr<UIScene> UIScene::make(Class* cls) {
  return create<UIScene>(cls);
}

std::shared_ptr<UIWindowScene> UIWindowScene::make() {
  return create<UIWindowScene>();
}

// Returns strong pointers, so the windows live as long as the caller holds the list; destroyed
// windows are left out.
std::vector<std::shared_ptr<UIWindow>> UIWindowScene::windows() const {
  std::vector<std::shared_ptr<UIWindow>> live;
  std::lock_guard guard(lock_);
  for (const auto& weak : windows_) {
    if (auto window = weak.lock()) live.push_back(std::move(window));
  }
  return live;
}

void UIWindowScene::addWindow(const std::shared_ptr<UIWindow>& window) {
  if (!window) return;
  std::lock_guard guard(lock_);
  windows_.push_back(window);
}

long UIWindowScene::interfaceOrientation() const {
  std::lock_guard guard(lock_);
  return interfaceOrientation_;
}

void UIWindowScene::setInterfaceOrientation(long orientation) {
  std::lock_guard guard(lock_);
  interfaceOrientation_ = orientation;
}

void UIScene::post(const char* name) {
  NotificationCenter::defaultCenter().postNotificationName(name, self());
}

// The scene joins the application first, so an observer of the notification already finds it
// there.
void UIScene::connect() {
  UIApplication::sharedApplication()->addConnectedScene(self());
  post(UISceneWillConnectNotification);
}

void UIScene::enterForeground() {
  post(UISceneWillEnterForegroundNotification);
}

void UIScene::activate() {
  post(UISceneDidActivateNotification);
}

void UIScene::deactivate() {
  post(UISceneWillDeactivateNotification);
}

}  // namespace platform
