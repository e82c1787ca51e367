/*
 * Builds two view controller classes at run time and takes them through a short navigation: home
 * is shown in a window, detail is pushed and then popped. Both classes share one viewDidAppear:
 * body, which prints the class name and then passes the call on to UIViewController. The run loop
 * is not turned here, so the result reflects the state right after the pop.
 */
#include "examples/demo-app/demo_screens.h"

#include <memory>
#include <string>

#include "examples/demo-app/app_look.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_label.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_window.h"

namespace demo {
namespace {

using platform::Object;
using platform::printLine;

// A screen class of the app: it prints its appearances and calls the inherited implementation.
platform::Class* screenClass(const char* name) {
  // The class is registered under the given name, so each name should be built once; showScreens
  // keeps the results in statics for that reason.
  return platform::ClassBuilder<>(name, platform::UIViewController::staticClass())
      .image(platform::kAppExecutableImage)
      .method("viewDidAppear:",
              [](Object& self, bool animated) {
                // The name comes from the object's own class, which lets the same body serve both
                // screens.
                printLine(std::string("  screen appeared: ") + self.isa()->name());
                // Overriding the method replaces the inherited one, so it has to be called
                // explicitly or UIViewController's own work on appearing would be skipped.
                platform::msgSendSuper(platform::UIViewController::staticClass(), &self,
                                       QVX_SEL("viewDidAppear:"), animated);
              })
      .registerClass();
}

}  // namespace

bool showScreens() {
  static platform::Class* const homeClass = screenClass("DemoApp.HomeViewController");
  static platform::Class* const detailClass = screenClass("DemoApp.DetailViewController");
  static std::shared_ptr<platform::UIWindow> window;  // stays on screen for the rest of the run
  auto home = platform::UIViewController::make(homeClass);
  dressScreen(*home, "Home");
  addLabel(*home->view(), "Latest orders", platform::CGRectMake(20, 120, 350, 24));
  auto open = platform::UIButton::make(std::string("Open order"));
  open->setFrame(platform::CGRectMake(20, 160, 160, 44));
  home->view()->addSubview(open);
  auto detail = platform::UIViewController::make(detailClass);
  dressScreen(*detail, "Order 1042");
  addLabel(*detail->view(), "Status: shipped", platform::CGRectMake(20, 120, 350, 24));
  auto navigation = platform::UINavigationController::make(home);
  // Assigned to the static, since a local window would be released when this function returns. A
  // second call replaces the earlier window.
  window = platform::UIWindow::make();
  noteShownScreenName("home");
  window->setRootViewController(navigation);
  window->makeKeyAndVisible();
  navigation->pushViewController(detail, true);
  navigation->popViewControllerAnimated(true);
  // Two conditions: home must be the top of the stack again, and it must also be in the appearing
  // state, which the stack alone does not show.
  return navigation->topViewController() == home && home->isAppearing();
}

}  // namespace demo
