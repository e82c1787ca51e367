/*
 * Puts a button, a secure field and a declarative list in a window of its own, touches them at
 * fixed points and prints the tap and gesture events that the test peer received. The touches wait
 * for the server's configuration, since that decides whether taps without a user action are sent.
 * Afterwards the events are flushed until the button's tap is among them. The window takes over as
 * key window for the length of the script and gives the role back at the end.
 */
#include "examples/demo-app/touch_path_demo.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Startup/quorvane_swiftui.h"
#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Context/swiftui_view_paths.h"
#include "examples/demo-app/app_look.h"
#include "examples/demo-app/demo_support.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/runtime/runtime.h"
#include "platform/swiftui/swiftui.h"
#include "platform/uikit/uikit.h"
#include "tests/support/test_peer.h"

namespace demo {
namespace {

using platform::CGRectMake;
using platform::Id;
using platform::printLine;

platform::Class* payHandlerClass() {
  static platform::Class* const cls =
      platform::ClassBuilder<>("DemoApp.PayHandler", platform::NSObject::staticClass())
          .method("pay:", [](platform::Object&, const Id&) { printLine("  app: pay tapped"); })
          .registerClass();
  return cls;
}

// Every tap or gesture event the peer received, in order.
std::vector<nlohmann::json> interactionEvents(const qvx::testing::TestPeer& peer) {
  // Picks out the events that carry an interaction type and keeps their order. The list is built
  // anew on each call, so the wait at the end of the script sees events that arrived in the
  // meantime.
  std::vector<nlohmann::json> found;
  for (auto& event : receivedEvents(peer)) {
    if (event.contains("interaction.type")) found.push_back(std::move(event));
  }
  return found;
}

// Gestures and taps carry different fields, so each has a line format of its own. A text field
// missing from the event is printed as "-", and the responder is added only when the event names
// one.
void show(const nlohmann::json& event) {
  if (fieldText(event, "interaction.type", "-") == "gesture") {
    printLine("  gesture: " + fieldText(event, "interaction.intention", "-") + ", score " +
              fieldText(event, "interaction.intention_score", "-") + ", " +
              std::to_string(event["positions"].size()) + " points");
    return;
  }
  std::string line = "  tap: " + fieldText(event, "ui_element.id", "-") + " \"" +
                     fieldText(event, "ui_element.detected_name", "-") + "\" (" +
                     fieldText(event, "ui_element.name_origin", "-") + ")";
  if (event.contains("ui_element.responder.id")) {
    line += ", responder " + fieldText(event, "ui_element.responder.id", "-") + " \"" +
            fieldText(event, "ui_element.responder.detected_name", "-") + "\"";
  }
  printLine(line);
}

}  // namespace

bool runTouchPathScript(const qvx::testing::TestPeer& peer) {
  auto app = platform::UIApplication::sharedApplication();
  // Remembered before the new window becomes key, so the window that was key can be made key again
  // after the touches. It may be null, in which case nothing is restored.
  const auto previousKey = app->keyWindow();
  auto window = platform::UIWindow::make();
  noteShownScreenName("checkout");
  window->makeKeyAndVisible();
  auto screen = platform::UIView::make(CGRectMake(0, 0, 375, 667));
  dressScreenView(*screen, "Checkout", 12);
  window->addSubview(screen);

  auto pay = platform::UIButton::make("Pay");
  pay->setFrame(CGRectMake(20, 60, 120, 44));
  pay->titleLabel()->setFrame(CGRectMake(0, 0, 120, 44));
  pay->setAccessibilityIdentifier("pay");
  screen->addSubview(pay);
  // The local keeps the handler alive until the script ends, because the button holds its target
  // only weakly.
  const Id handler = platform::create<platform::NSObject>(payHandlerClass());
  pay->addTarget(handler, QVX_SEL("pay:"), platform::UIControlEventTouchUpInside);

  auto pin = platform::UITextField::make("1234", CGRectMake(20, 120, 200, 44));
  pin->setSecureTextEntry(true);
  pin->setBackgroundColor(platform::UIColor::whiteColor());
  screen->addSubview(pin);

  // A declarative list: List[0] holding Row[1] named "Shoes".
  using platform::swiftui::View;
  // The row lies inside the list, which the host places 200 points down, so on the screen it
  // covers 200 + 44 = 244 to 288. The tap at y = 260 falls within it.
  auto row = qvx::instrumentUIKitBridge(View::make("Row2", CGRectMake(0, 44, 375, 44)), 1, true,
                                        "Shoes");
  auto list = qvx::instrumentUIKitBridge(
      View::make("List<Never, ForEach<Array<Item>, Row2>>", CGRectMake(0, 0, 375, 300), {row}),
      0, false);
  auto host = platform::UIView::make(CGRectMake(0, 200, 375, 300));
  screen->addSubview(host);
  platform::swiftui::HostingView(host).render(list);

  auto& runLoop = platform::RunLoop::main();
  // A tap that opens no user action goes out on its own only when the server captures every
  // interaction, as the demo's server does: wait until its configuration is in force.
  const auto config = qvx::Assembly::shared().getConfigManager();
  // If the patience runs out, the touches are still made and their events printed, but the script
  // answers false in the end.
  const bool captured = runLoop.runUntil([&] { return config->isTouchUserInteractionEnabled(); }, kPatienceSeconds);
  printLine(std::string("  the server captures taps without a control: ") + (captured ? "yes" : "no") +
            ", gestures: " + (config->isGestureUserInteractionEnabled() ? "yes" : "no"));
  platform::TouchDriver fingers(window);
  printLine("  tap the \"Pay\" button");
  fingers.tap({60, 80});
  printLine("  tap the secure PIN field");
  fingers.tap({60, 140});
  runLoop.runFor(1.1);
  printLine("  tap the \"Shoes\" row");
  fingers.tap({100, 260});
  // The name is the one the row was instrumented with above; the two have to stay the same for the
  // tap to be matched to the row.
  qvx::QuorvaneSwiftUI::handleTapWith({{"name", platform::Value("Shoes")}});
  printLine("  swipe up on the list");
  // The finger moves up by 480 - 260 = 220 points. Both ends lie inside the host, which covers 200
  // to 500.
  fingers.drag({200, 480}, {200, 260}, 6);
  runLoop.runFor(1.1);

  // Only the tap whose responder is named "Pay" ends the wait. The other events are printed if
  // they have arrived by then, but the answer does not depend on them.
  const bool arrived = flushEventsUntil([&] {
    for (const auto& event : interactionEvents(peer)) {
      if (fieldText(event, "ui_element.responder.detected_name", "-") == "Pay") return true;
    }
    return false;
  });
  for (const auto& event : interactionEvents(peer)) show(event);
  if (previousKey) previousKey->makeKeyAndVisible();
  if (!arrived) printLine("  the button's tap did not arrive");
  return captured && arrived;
}

}  // namespace demo
