/*
 * Builds four screens of a small shop and drives them with simulated touches, typing and
 * scrolling, so that a replay has events of many kinds to record. Each screen gets its views
 * first, is then noted, and is put on show without animation. Between actions the main run loop
 * runs until the replay's worker has no work left. The texts typed and the event kinds go into the
 * caller's struct, which also keeps the window. The walk changes screens by its own calls, not
 * through the buttons it taps, so the order of the steps is fixed here.
 */
#include "examples/demo-app/replay_walkthrough.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "examples/demo-app/app_look.h"
#include "examples/demo-app/demo_support.h"
#include "platform/foundation/system/standard_output.h"
#include "platform/foundation/threads/run_loop.h"
#include "platform/graphics/image_codec.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ca_layer.h"
#include "platform/uikit/ui_alert_controller.h"
#include "platform/uikit/ui_content_views.h"
#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_label.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_scroll_views.h"
#include "platform/uikit/ui_touch.h"
#include "platform/uikit/ui_typing.h"
#include "platform/uikit/ui_view_controller.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/storage/worker.h"

namespace demo {
namespace {

using platform::CGRectMake;
using platform::printLine;

// The keyboard of a phone in portrait, in screen points.
platform::CGRect keyboardFrame() { return CGRectMake(0, 508, 390, 336); }

std::shared_ptr<platform::UIColor> grey(double white) {
  return platform::UIColor::colorWithWhite(white, 1);
}

// A controller of the app's own class, so that the replay and the agent name it.
std::shared_ptr<platform::UIViewController> appController(const char* className) {
  // Looks the class up first, so a second walk in the same process reuses it instead of
  // registering the same name again.
  platform::Class* cls = platform::objc_getClass(className);
  if (cls == nullptr) {
    cls = platform::ClassBuilder<>(className, platform::UIViewController::staticClass())
              .image(platform::kAppExecutableImage)
              .registerClass();
  }
  return platform::UIViewController::make(cls);
}

// A screen of the app's own class, dressed with its title.
std::shared_ptr<platform::UIViewController> appScreen(const char* className,
                                                      const std::string& title) {
  auto screen = appController(className);
  dressScreen(*screen, title);
  return screen;
}

// A text input on a light grey field.
template <class Input>
std::shared_ptr<Input> addInput(platform::UIView& parent, std::shared_ptr<Input> input,
                                platform::CGRect frame) {
  // The input comes back with its concrete type, so the caller can go on to set what belongs to
  // that type, such as secure entry, and hand it to a typing driver.
  input->setFrame(frame);
  input->setBackgroundColor(grey(0.93));
  parent.addSubview(input);
  return input;
}

std::shared_ptr<platform::UIButton> addButton(platform::UIView& parent, const std::string& title,
                                              platform::CGRect frame) {
  auto button = platform::UIButton::make(title);
  button->setFrame(frame);
  button->setBackgroundColor(platform::UIColor::colorWithRed(0.0, 0.48, 1.0, 1));
  // The label is inset by 16 points on each side: in a button 350 points wide it gets 350 - 32 =
  // 318. Its frame is relative to the button, hence the zero top.
  button->titleLabel()->setFrame(CGRectMake(16, 0, frame.size.width - 32, frame.size.height));
  button->titleLabel()->setTextColor(platform::UIColor::whiteColor());
  parent.addSubview(button);
  return button;
}

// A map of orders by area: cells of two points in colours that vary from cell to cell, drawn
// into the view's layer, as a chart library draws. Its detail makes a large picture.
std::shared_ptr<platform::UIView> ordersMap(platform::CGRect frame) {
  const auto width = static_cast<std::uint32_t>(frame.size.width);
  const auto height = static_cast<std::uint32_t>(frame.size.height);
  // Four bytes a pixel: a frame of 390 by 704 takes 390 * 704 * 4 = 1,098,240 bytes. The width is
  // widened to size_t first, so the product is not computed in 32 bits.
  platform::Bitmap bitmap{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  // The fixed start gives the same picture on every run. It must not be zero, because shifts and
  // exclusive-ors of zero give zero again and the map would be one flat black.
  std::uint32_t seed = 0x9E3779B9u;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  for (std::uint32_t y = 0; y < height; y += 2) {
    for (std::uint32_t x = 0; x < width; x += 2) {
      const std::uint32_t colour = next();
      // The extra bounds cut a cell off at the right or bottom edge when a side is odd. With a
      // width of 391 the last cell starts at x = 390, and its second column, 391, would belong to
      // the next row or lie past the end of the buffer.
      for (std::uint32_t dy = 0; dy < 2 && y + dy < height; ++dy) {
        for (std::uint32_t dx = 0; dx < 2 && x + dx < width; ++dx) {
          // Rows lie one after the other without padding. The pixel at column 3 of row 1 in a
          // picture 390 wide starts at byte (1 * 390 + 3) * 4 = 1572.
          std::uint8_t* pixel = &bitmap.rgba[(std::size_t{y + dy} * width + x + dx) * 4];
          // The three low bytes of the random number become red, green and blue, and the top byte
          // is dropped. Alpha is set to full, so nothing behind the map shows through.
          pixel[0] = static_cast<std::uint8_t>(colour);
          pixel[1] = static_cast<std::uint8_t>(colour >> 8);
          pixel[2] = static_cast<std::uint8_t>(colour >> 16);
          pixel[3] = 0xFF;
        }
      }
    }
  }
  auto map = platform::UIView::make(frame);
  map->layer()->setContents(platform::UIImage::imageWithBitmap(std::move(bitmap)));
  return map;
}

}  // namespace

// Runs the main loop for a fixed moment, then until the worker's operation count is zero or the
// patience runs out, and passes on what that second wait answers. The fixed moment has to come
// first: a capture still waiting for the screen to settle is not yet counted, so a count of zero
// taken at once could end the wait too early.
bool waitUntilTheReplayStoredItsCaptures() {
  const auto worker = qvx::replay::Assembly::shared().worker();
  auto& runLoop = platform::RunLoop::main();
  // Captures that wait for the screen to settle reach the worker a moment later.
  runLoop.runFor(0.3);
  return runLoop.runUntil([&worker] { return worker->operationCount() == 0; }, kPatienceSeconds);
}

// Fills the struct and walks the four screens in order. The window is stored in the struct rather
// than in a local, so it outlives this call and the caller can go on using the last screen.
bool walkThroughTheApp(ReplayWalkthrough& walk) {
  walk.kinds = {"touch",       "inputStart",   "inputChange",  "inputEnd",
                "keyboardShow", "keyboardHide", "scroll",       "switchView",
                "dateSelected", "alertView",    "displayView"};
  // The answer of the wait is dropped here, so a worker that stays busy past the patience delays
  // the walk but does not stop it.
  const auto settle = [] { waitUntilTheReplayStoredItsCaptures(); };

  // Sign in.
  auto signIn = appScreen("DemoApp.SignInViewController", "Sign in");
  auto& signInView = *signIn->view();
  addLabel(signInView, "E-mail", CGRectMake(20, 116, 350, 24));
  auto email = addInput(signInView, platform::UITextField::make(), CGRectMake(20, 144, 350, 44));
  addLabel(signInView, "Password", CGRectMake(20, 204, 350, 24));
  auto password = addInput(signInView, platform::UITextField::make(), CGRectMake(20, 232, 350, 44));
  // Set before the field is on show and before anything is typed, so no capture can find it as a
  // plain text field.
  password->setSecureTextEntry(true);
  auto signInButton = addButton(signInView, "Sign in", CGRectMake(20, 300, 350, 50));
  addLabel(signInView, "Forgot your password?", CGRectMake(20, 370, 350, 24));

  auto navigation = platform::UINavigationController::make(signIn);
  walk.window = platform::UIWindow::make();
  walk.window->setFrame(CGRectMake(0, 0, 390, 844));
  walk.window->setBackgroundColor(systemBackground());
  noteShownScreen("sign-in", signInView);
  // The root controller is in place before the window becomes visible, so the window's first
  // appearance already holds the sign-in screen.
  walk.window->setRootViewController(navigation);
  walk.window->makeKeyAndVisible();
  printLine("  screen: sign in");
  settle();

  platform::TouchDriver fingers(walk.window);
  const std::string address = "jane.doe@example.com";
  const std::string secret = "Tr0ub4dor&3";
  // Assigning replaces whatever an earlier walk left in the struct. The search query is appended
  // later, which gives the order address, password, query.
  walk.typed = {address, secret};
  // The point lies inside the e-mail field, at mid-height: 144 + 44 / 2 = 166. The password field
  // is tapped the same way at 232 + 22 = 254. Moving a field means moving its tap as well.
  fingers.tap({120, 166});
  platform::TypingDriver emailTyping(email);
  emailTyping.beginEditing();
  // The keyboard's frame ends at 508 + 336 = 844, the bottom edge of the window. It is shown once
  // and stays up while editing moves from the e-mail field to the password field, so the walk
  // drives one show and one hide.
  platform::KeyboardDriver::show(keyboardFrame());
  settle();
  emailTyping.type(address);
  emailTyping.endEditing();
  settle();
  printLine("  typed an e-mail address (the keyboard showed)");
  fingers.tap({120, 254});
  platform::TypingDriver passwordTyping(password);
  passwordTyping.beginEditing();
  passwordTyping.type(secret);
  passwordTyping.endEditing();
  platform::KeyboardDriver::hide();
  settle();
  printLine("  typed a password (the keyboard hid)");
  // The centre of the button: 20 + 350 / 2 = 195 across and 300 + 50 / 2 = 325 down. The button
  // has no target, so the tap is there only to be recorded, and the search screen is pushed below.
  fingers.tap({195, 325});
  settle();

  // Search.
  auto search = appScreen("DemoApp.SearchViewController", "Search");
  auto& searchView = *search->view();
  auto bar = addInput(searchView, platform::UISearchBar::make(), CGRectMake(20, 110, 350, 44));
  auto results = platform::UIScrollView::make(CGRectMake(0, 170, 390, 674));
  results->setBackgroundColor(systemBackground());
  const char* const kProducts[] = {"Red shoes",  "Red scarf", "Red coat",  "Red hat",
                                   "Red gloves", "Red socks", "Red skirt", "Red belt",
                                   "Red bag",    "Red boots", "Red cap",   "Red shirt"};
  // Each row is 62 points high, with the swatch and the label both centred 28 points below its top
  // and the dividing line in its last point. The twelfth row starts at 10 + 11 * 62 = 692, below
  // the 674 points the scroll view shows, so there is content to scroll to.
  double top = 10;
  for (const char* product : kProducts) {
    auto swatch = platform::UIView::make(CGRectMake(20, top + 6, 44, 44));
    // Green grows with the row's position, from 0.155 in the first row to 0.496 in the last, so no
    // two swatches have the same colour.
    swatch->setBackgroundColor(platform::UIColor::colorWithRed(0.85, 0.15 + top / 2000, 0.2, 1));
    results->addSubview(swatch);
    addLabel(*results, product, CGRectMake(80, top + 16, 280, 24));
    auto line = platform::UIView::make(CGRectMake(80, top + 61, 310, 1));
    line->setBackgroundColor(grey(0.85));
    results->addSubview(line);
    top += 62;
  }
  searchView.addSubview(results);
  noteShownScreen("search", searchView);
  navigation->pushViewController(search, false);
  printLine("  screen: search");
  settle();
  const std::string query = "red shoes";
  walk.typed.push_back(query);
  platform::TypingDriver searchTyping(bar);
  searchTyping.beginEditing();
  searchTyping.type(query);
  searchTyping.endEditing();
  settle();
  printLine("  typed in the search bar");
  // The drag ends with the list still moving, and the deceleration finishes that movement. There
  // is no wait between the two, so they run as one scroll.
  results->simulateDrag({0, 180}, true);
  results->simulateDeceleration({0, 260});
  // Noted a second time because the scroll changed what the screen shows.
  noteShownScreen("search", searchView);
  settle();
  printLine("  scrolled the results");

  // Delivery.
  auto delivery = appScreen("DemoApp.DeliveryViewController", "Delivery");
  auto& deliveryView = *delivery->view();
  addLabel(deliveryView, "Leave at the door", CGRectMake(20, 124, 260, 24));
  auto leave = platform::UISwitch::make();
  leave->setFrame(CGRectMake(300, 120, 51, 31));
  leave->setBackgroundColor(platform::UIColor::colorWithRed(0.2, 0.78, 0.35, 1));
  deliveryView.addSubview(leave);
  addLabel(deliveryView, "Delivery date", CGRectMake(20, 180, 350, 24));
  auto date = platform::UIDatePicker::make();
  date->setFrame(CGRectMake(20, 212, 350, 120));
  date->setBackgroundColor(grey(0.95));
  deliveryView.addSubview(date);
  addButton(deliveryView, "Place order", CGRectMake(20, 520, 350, 50));
  noteShownScreen("delivery", deliveryView);
  navigation->pushViewController(delivery, false);
  printLine("  screen: delivery");
  settle();
  leave->simulateToggle();
  settle();
  printLine("  flipped \"Leave at the door\"");
  date->simulateValueChange();
  settle();
  printLine("  picked a delivery date");
  auto alert = platform::UIAlertController::make();
  auto& alertView = *alert->view();
  alertView.setBackgroundColor(grey(0.97));
  addLabel(alertView, "Confirm the order?", CGRectMake(16, 20, 238, 24));
  addLabel(alertView, "Delivery on Friday", CGRectMake(16, 52, 238, 20));
  auto confirm = addButton(alertView, "Confirm", CGRectMake(16, 94, 238, 40));
  // The alert's labels and button sit in its own view, not in the delivery view, so the whole
  // window is noted after this call to take in both.
  delivery->presentViewController(alert, false);
  noteShownScreen("delivery", *walk.window);
  settle();
  // The button has no target that would close the alert, so the dismissal is a call of its own
  // after the tap.
  confirm->simulateTap();
  delivery->dismissViewControllerAnimated(false);
  settle();
  printLine("  answered the alert");

  // Sales map: the screen holds two child screens, a floating legend (its first child, so the one
  // in front) and the map, which scrolls beneath it.
  auto sales = appScreen("DemoApp.SalesMapViewController", "Sales map");
  auto& salesView = *sales->view();
  addLabel(salesView, "Orders by area this week", CGRectMake(20, 108, 350, 24));
  auto legend = appController("DemoApp.SalesLegendViewController");
  legend->view()->setFrame(CGRectMake(40, 600, 310, 120));
  dressScreen(*legend, "Legend");
  addLabel(*legend->view(), "Darker: more orders", CGRectMake(20, 8, 270, 24));
  auto map = appController("DemoApp.OrdersMapViewController");
  // The view is replaced before the scroll view is added, because anything added to the earlier
  // view would be lost with it. The new one reaches from 140 to 140 + 704 = 844, the bottom of the
  // window.
  map->setView(platform::UIView::make(CGRectMake(0, 140, 390, 704)));
  auto area = platform::UIScrollView::make(CGRectMake(0, 0, 390, 704));
  area->addSubview(ordersMap(CGRectMake(0, 0, 390, 704)));
  map->view()->addSubview(area);
  sales->addChildViewController(legend);
  sales->addChildViewController(map);
  // Later subviews are drawn over earlier ones, so the map goes in first and the legend, at 600 to
  // 720, lies on top of it. The child controllers are added in the opposite order, legend first;
  // keep both orders when changing either.
  salesView.addSubview(map->view());
  salesView.addSubview(legend->view());
  noteShownScreen("sales-map", salesView);
  navigation->pushViewController(sales, false);
  printLine("  screen: sales map");
  settle();
  area->simulateDrag({0, 120}, false);
  settle();
  printLine("  scrolled the map");
  // The sales map is the last screen pushed, so it has to be the one on top of the navigation
  // stack here.
  return navigation->topViewController() == sales;
}

}  // namespace demo
