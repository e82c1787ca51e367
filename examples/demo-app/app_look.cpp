/*
 * Gives the demo's screens their common look and keeps a process-wide list of the screens that
 * were shown. Dressing a screen sets its titles and background and adds the heading through the
 * same label helper that other screens can use. Noting a screen walks its view tree at that moment
 * and stores a rectangle and colour for each view found to be masked, so a later layout change
 * needs a new note. A screen noted by name alone gets an entry without rectangles, marked as
 * unchecked.
 */
#include "examples/demo-app/app_look.h"

#include <algorithm>
#include <functional>

#include "platform/foundation/values/date.h"
#include "platform/uikit/ui_content_views.h"
#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_label.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_view.h"
#include "platform/uikit/ui_view_controller.h"

namespace demo {

std::shared_ptr<platform::UIColor> systemBackground() { return platform::UIColor::whiteColor(); }

void dressScreenView(platform::UIView& view, const std::string& title, double top) {
  view.setBackgroundColor(systemBackground());
  // Leaves 20 points free on both sides: a view 390 wide gets a heading 350 wide starting at x =
  // 20. The width is taken once, from the bounds at this moment.
  const double width = view.bounds().size.width - 40;
  auto heading = addLabel(view, title, platform::CGRectMake(20, top, width, 36));
  heading->setFont(platform::UIFont::systemFontOfSize(32, 0.5));
}

void dressScreen(platform::UIViewController& screen, const std::string& title) {
  screen.setTitle(title);
  screen.navigationItem()->setTitle(title);
  dressScreenView(*screen.view(), title);
}

std::shared_ptr<platform::UILabel> addLabel(platform::UIView& parent, const std::string& text,
                                            platform::CGRect frame) {
  auto label = platform::UILabel::make(text);
  label->setFrame(frame);
  label->setTextColor(platform::UIColor::colorWithWhite(0.1, 1));
  parent.addSubview(label);
  return label;
}

namespace {

// Created on first use and only ever appended to, so the order of the entries is the order of the
// calls. There is no lock, so callers must not note and read from different threads at once.
std::vector<ShownScreen>& notedScreens() {
  static std::vector<ShownScreen> screens;
  return screens;
}

// The colour of the mask the replay paints over a masked view (its dominant colour).
MaskedView maskOf(const platform::UIView& view, platform::CGRect rect) {
  std::shared_ptr<platform::UIColor> colour;
  if (const auto* label = dynamic_cast<const platform::UILabel*>(&view)) {
    colour = label->textColor();
  } else if (const auto* field = dynamic_cast<const platform::UITextField*>(&view)) {
    colour = field->textColor();
  } else if (const auto* text = dynamic_cast<const platform::UITextView*>(&view)) {
    colour = text->textColor();
  }
  double r = 0, g = 0, b = 0, a = 1;
  // A failed conversion may have left some components written, so all three go back to black.
  if (colour && !colour->getRed(&r, &g, &b, &a)) r = g = b = 0;
  // Clamped first, because converting an out-of-range double to a byte is undefined. The fraction
  // is cut, not rounded: 0.1 gives 25.5 and becomes 25.
  const auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0); };
  return MaskedView{rect, byte(r), byte(g), byte(b)};
}

bool hiddenByMasking(const platform::UIView& view) {
  // The test is by kind, so subclasses of these classes count as well.
  for (platform::Class* cls :
       {platform::UILabel::staticClass(), platform::UITextField::staticClass(),
        platform::UITextView::staticClass(), platform::UISearchBar::staticClass(),
        platform::UIImageView::staticClass(), platform::UISwitch::staticClass(),
        platform::UIDatePicker::staticClass()}) {
    if (view.isKindOfClass(cls)) return true;
  }
  return false;
}

}  // namespace

void noteShownScreen(const std::string& name, const platform::UIView& root) {
  ShownScreen screen{name,
                     static_cast<std::int64_t>(platform::Date::now().timeIntervalSince1970() * 1000),
                     {},
                     true};
  const platform::CGPoint origin = root.frame().origin;
  std::function<void(const platform::UIView&)> walk = [&](const platform::UIView& view) {
    // Leaves out the whole subtree, since the views below a hidden view do not show either.
    if (view.isHidden()) return;
    // The root is exempt, so its subviews are walked even if it is itself of a masked kind.
    if (&view != &root && hiddenByMasking(view)) {
      platform::CGRect rect = view.convertRectToView(view.bounds(), &root);
      // The conversion gives a place relative to the root's bounds; adding the root's origin makes
      // it a window point. With the root at y = 50, a label at y = 20 inside it is noted at y =
      // 70.
      rect.origin.x += origin.x;
      rect.origin.y += origin.y;
      if (rect.size.width > 0 && rect.size.height > 0) screen.masked.push_back(maskOf(view, rect));
      // One rectangle stands for the view and everything inside it, so the walk stops here, even
      // when an empty rectangle was not noted.
      return;
    }
    for (const auto& subview : view.subviews()) walk(*subview);
  };
  walk(root);
  notedScreens().push_back(std::move(screen));
}

void noteShownScreenName(const std::string& name) {
  notedScreens().push_back(ShownScreen{
      name, static_cast<std::int64_t>(platform::Date::now().timeIntervalSince1970() * 1000), {}, false});
}

// Refers to the live list: later notes appear in it and may move its elements, so don't keep a
// reference to a single entry across a note.
const std::vector<ShownScreen>& shownScreens() { return notedScreens(); }

}  // namespace demo
