#pragma once

// Windows, controllers and views for the screenshot geometry tests: a fresh application per test,
// app controller classes made by name, opaque and clear views, and the simulated system version.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/device.h"
#include "platform/uikit/uikit.h"
#include "replay/QuorvaneSessionReplay/screenshots/divided_rectangle.h"

namespace qvx::replay::screen_fixture {

using namespace platform;

// An app controller class of the given runtime name ("App.Name": type name "Name"), made once.
inline Class* controllerClass(const std::string& name,
                              Class* super = UIViewController::staticClass()) {
  if (Class* existing = objc_getClass(name.c_str())) return existing;
  return ClassBuilder<>(name, super).registerClass();
}
inline std::shared_ptr<UIViewController> controller(const std::string& name) {
  return UIViewController::make(controllerClass(name));
}
// A view of the given runtime class name (a plain UIView subclass made once).
inline std::shared_ptr<UIView> viewOfClass(const std::string& name, CGRect frame) {
  return UIView::make<UIView>(privateViewClass(name), frame);
}
inline std::shared_ptr<UIView> opaqueView(CGRect frame) {
  auto view = UIView::make(frame);
  view->setBackgroundColor(UIColor::whiteColor());
  return view;
}
inline std::shared_ptr<UILabel> label(const std::string& text, CGRect frame) {
  auto l = UILabel::make(text);
  l->setFrame(frame);
  return l;
}
// The controller's view made plain and clear, sized `frame`.
inline void clearView(const std::shared_ptr<UIViewController>& vc, CGRect frame) {
  vc->setView(UIView::make(frame));
}

// Members are public: table cases arrange the screen through the fixture.
class ScreenTest : public ::testing::Test {
 public:
  void SetUp() override {
    AppSandbox::setUpFresh("ScreenshotGeometry");
    UIApplication::resetSharedApplicationForTesting();
    previousVersion_ = Device::current().systemVersion();
    setSystemVersion("25.0");
    window_ = UIWindow::make();
  }
  void TearDown() override { Device::current().setSystemVersion(previousVersion_); }

  static void setSystemVersion(const std::string& version) {
    Device::current().setSystemVersion(version);
  }
  // Shows `root` in the key window.
  void show(const std::shared_ptr<UIViewController>& root) {
    window_->setRootViewController(root);
    window_->makeKeyAndVisible();
  }
  CGRect screen() const { return window_->bounds(); }

  std::shared_ptr<UIWindow> window_;
  std::string previousVersion_;
};

inline RectSet rects(std::initializer_list<CGRect> list) { return RectSet(list); }

}  // namespace qvx::replay::screen_fixture
