#include "examples/demo-app/demo_screens.h"

#include <memory>
#include <string>

#include "platform/foundation/system/standard_output.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_window.h"

namespace demo {
namespace {

using platform::Object;
using platform::printLine;

// A screen class of the app: it prints its appearances and calls the inherited implementation.
platform::Class* screenClass(const char* name) {
  return platform::ClassBuilder<>(name, platform::UIViewController::staticClass())
      .image(platform::kAppExecutableImage)
      .method("viewDidAppear:",
              [](Object& self, bool animated) {
                printLine(std::string("  screen appeared: ") + self.isa()->name());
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
  auto navigation = platform::UINavigationController::make(home);
  window = platform::UIWindow::make();
  window->setRootViewController(navigation);
  window->makeKeyAndVisible();
  navigation->pushViewController(platform::UIViewController::make(detailClass), true);
  navigation->popViewControllerAnimated(true);
  return navigation->topViewController() == home && home->isAppearing();
}

}  // namespace demo
