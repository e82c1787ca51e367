/*
 * Plays a short tour of screens in a window and then counts the navigation events that reached the
 * peer. runViews notes how many requests the peer already holds, makes the moves with pauses on
 * the main run loop, and flushes while it waits for five navigations. viewEvents reads the
 * requests from that mark on, first silently as the wait condition and then once more to print.
 */
#include "examples/demo-app/views_demo.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "examples/demo-app/app_look.h"
#include "examples/demo-app/demo_support.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_window.h"
#include "tests/support/test_peer.h"

namespace demo {
namespace {

using platform::printLine;

// A class already registered under this name is reused; otherwise a plain subclass of
// UIViewController is registered. The name must contain "ViewController", because find would
// otherwise give npos and erase would throw.
std::shared_ptr<platform::UIViewController> screen(const char* className) {
  platform::Class* cls = platform::objc_getClass(className);
  if (!cls) {
    cls = platform::ClassBuilder<>(className, platform::UIViewController::staticClass())
              .registerClass();
  }
  auto made = platform::UIViewController::make(cls);
  // "ListViewController" is shown as "List".
  std::string title = className;
  title.erase(title.find("ViewController"));
  dressScreen(*made, title);
  addLabel(*made->view(), title + " of the shop", platform::CGRectMake(20, 120, 350, 24));
  return made;
}

// Views shorter than the minimum (100 ms) are dropped; each screen stays a little longer.
void dwell() { platform::RunLoop::main().runFor(0.15); }

// The order decides when an event carries several flags: visibility change wins over view summary,
// and navigation comes last. Null marks an event that is none of the three, which viewEvents
// skips.
const char* kindOf(const nlohmann::json& event) {
  if (event.value("characteristics.has_visibility_change", false)) return "visibility change";
  if (event.value("characteristics.has_view_summary", false)) return "view summary";
  if (event.value("characteristics.has_navigation", false)) return "navigation";
  return nullptr;
}

// The view events among the event requests from `first` on; prints them (when asked) and counts
// the navigations.
int viewEvents(const std::vector<qvx::testing::RecordedRequest>& all, std::size_t first,
               bool print) {
  int navigations = 0;
  for (std::size_t i = first; i < all.size(); ++i) {
    const auto& request = all[i];
    if (!request.isEventRequest || !request.inflatedEventBody) continue;
    // With exceptions turned off, a body that does not parse becomes a discarded value. That is
    // not an object, so the check below passes over it.
    const auto body = nlohmann::json::parse(*request.inflatedEventBody, nullptr, false);
    if (!body.is_object() || !body.contains("data")) continue;
    for (const auto& event : body["data"].value("events", nlohmann::json::array())) {
      const char* kind = kindOf(event);
      if (!kind) continue;
      if (std::string(kind) == "navigation") ++navigations;
      std::string keys;
      for (const auto& [key, value] : event.items()) {
        // rfind from position 0 can match only at the start, so this is a prefix test.
        if (key.rfind("view.", 0) == 0 || key == "visibility.state") {
          keys += " " + key + "=" + value.dump();
        }
      }
      if (print) printLine(std::string("  ") + kind + ":" + keys);
    }
  }
  return navigations;
}

}  // namespace

bool runViews(const qvx::testing::TestPeer& peer, platform::UIApplication& app) {
  // Taken before the first screen exists, so that requests of earlier steps stay out of the count.
  const std::size_t first = peer.requests().size();
  auto list = screen("ListViewController");
  auto nav = platform::UINavigationController::make(list);
  auto window = platform::UIWindow::make();
  noteShownScreenName("list");
  app.addWindow(window);
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  dwell();
  printLine("  list under a navigation controller");
  nav->pushViewController(screen("DetailViewController"), true);
  dwell();
  nav->popViewControllerAnimated(true);
  dwell();
  printLine("  detail pushed and popped");
  list->presentViewController(screen("SettingsViewController"), true);
  dwell();
  list->dismissViewControllerAnimated(true);
  dwell();
  printLine("  settings presented and dismissed");
  app.enterBackground();
  app.enterForeground();
  dwell();
  printLine("  background and back");

  // Five navigations: detail, list, settings, list, and the list restored after the background.
  flushEventsUntil([&] { return viewEvents(peer.requests(), first, false) >= 5; });
  // The wait may have ended with fewer than five navigations; one is enough for a true result.
  const int printed = viewEvents(peer.requests(), first, true);
  printLine("  navigation events: " + std::to_string(printed));
  window->setHidden(true);
  return printed > 0;
}

}  // namespace demo
