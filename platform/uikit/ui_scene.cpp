#include "platform/uikit/ui_scene.h"

#include "platform/foundation/system/notification_center.h"
#include "platform/uikit/ui_application.h"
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

void UIScene::post(const char* name) {
  NotificationCenter::defaultCenter().postNotificationName(name, self());
}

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
