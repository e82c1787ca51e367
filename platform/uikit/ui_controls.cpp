/*
 * Registers labels, buttons, the other controls, bar button items and gesture recognisers with the
 * runtime, and defines their factories. The factories build through an initialiser or create, then
 * fill in the fields, and many accept a subclass to instantiate. The simulate methods stand for a
 * finger: they store any new value first and then fire control events, so handlers read the new
 * state. Plain setters fire nothing. At the end, a lookup by name registers a fixed set of further
 * classes on its first call.
 */
#include "platform/uikit/ui_controls.h"

#include <mutex>

#include "platform/uikit/ui_scroll_views.h"
#include "platform/uikit/ui_view_controller.h"

namespace platform {

// Labels take no touches, as on the platform: a tap on a button's title lands on the button.
QVX_DEFINE_CLASS(UILabel, "UILabel", UIView) {
  builder.image(kUIKitImagePath);
  builder.method("initWithFrame:", [](UILabel& self, CGRect frame) {
    Id me = msgSendSuper<Id>(UIView::staticClass(), &self, QVX_SEL("initWithFrame:"), frame);
    self.setUserInteractionEnabled(false);
    return me;
  });
}

std::shared_ptr<UILabel> UILabel::make(std::optional<std::string> text) {
  auto label = UIView::make<UILabel>(staticClass());
  // Text, colour and font are set here, after the initialiser has run, and not by the initialiser
  // itself.
  label->text_ = std::move(text);
  label->textColor_ = UIColor::blackColor();
  label->font_ = UIFont::systemFontOfSize(17);
  return label;
}

QVX_DEFINE_CLASS(UIButton, "UIButton", UIControl) {
  builder.image(kUIKitImagePath);
  builder.method("attributedTitleForState:", [](UIButton& self, std::int64_t state) {
    // Looks up with find so that asking for a state adds no empty entry to the map. There is no
    // fallback to state 0 here, unlike titleColorForState.
    const auto found = self.attributedTitles_.find(state);
    return found == self.attributedTitles_.end() ? std::string() : found->second;
  });
}

std::shared_ptr<UIButton> UIButton::make(std::optional<std::string> title, Class* cls) {
  auto button = UIView::make<UIButton>(cls ? cls : staticClass());
  // The label is made even without a title, so a button from this factory has a titleLabel(), and
  // currentTitle() answers that label's missing text.
  button->titleLabel_ = UILabel::make(std::move(title));
  button->addSubview(button->titleLabel_);
  return button;
}

QVX_DEFINE_CLASS(UISegmentedControl, "UISegmentedControl", UIControl) {
  builder.image(kUIKitImagePath);
}

std::shared_ptr<UISegmentedControl> UISegmentedControl::make(std::vector<std::string> titles,
                                                             Class* cls) {
  auto control = UIView::make<UISegmentedControl>(cls ? cls : staticClass());
  control->titles_ = std::move(titles);
  return control;
}

std::string UISegmentedControl::titleForSegmentAtIndex(std::int64_t index) const {
  // With three titles, indexes 0 to 2 answer a title; 3 gives the empty text, and so does -1, the
  // index while nothing is selected. The sign is tested before the cast to an unsigned type.
  if (index < 0 || static_cast<std::size_t>(index) >= titles_.size()) return {};
  return titles_[static_cast<std::size_t>(index)];
}

void UISegmentedControl::simulateSelectSegment(std::int64_t index) {
  selected_ = index;
  // The mask is 0x3000, and bits fire from the lowest up: value changed (0x1000) comes before
  // primary action triggered (0x2000). A handler registered for both runs twice.
  sendActionsForControlEvents(UIControlEventValueChanged | UIControlEventPrimaryActionTriggered);
}

QVX_DEFINE_CLASS(UIPageControl, "UIPageControl", UIControl) { builder.image(kUIKitImagePath); }

std::shared_ptr<UIPageControl> UIPageControl::make(std::int64_t pages, Class* cls) {
  auto control = UIView::make<UIPageControl>(cls ? cls : staticClass());
  control->pages_ = pages;
  return control;
}

void UIPageControl::simulateChangePage(std::int64_t page) {
  // Stored before the events fire, so a handler that asks for currentPage() gets the new page.
  // setCurrentPage stores the page in the same way but sends no events.
  currentPage_ = page;
  sendActionsForControlEvents(UIControlEventValueChanged | UIControlEventPrimaryActionTriggered);
}

QVX_DEFINE_CLASS(UIBarButtonItem, "UIBarButtonItem", NSObject) {
  builder.image(kUIKitImagePath);
  // The runtime method answers the empty text when there is no title; the C++ title() keeps the
  // two cases apart.
  builder.method("title", [](UIBarButtonItem& self) { return self.title_.value_or(""); });
  builder.method("image", [](UIBarButtonItem& self) -> Id { return self.image_; });
}

std::shared_ptr<UIBarButtonItem> UIBarButtonItem::make(std::optional<std::string> title,
                                                       std::shared_ptr<UIImage> image) {
  auto item = create<UIBarButtonItem>();
  item->title_ = std::move(title);
  item->image_ = std::move(image);
  return item;
}

QVX_DEFINE_CLASS(UIGestureRecognizer, "UIGestureRecognizer", NSObject) {
  builder.image(kUIKitImagePath);
}

// Both controls have initialisers of their own that go through UIControl's, as on the platform.
namespace {
// Each method only passes its argument to the superclass initialiser and hands back the result.
// The starting values, such as a switch being off, come from the member initialisers in the class.
template <class Control>
void addSwitchAndPickerInitialisers(ClassBuilder<Control>& builder) {
  builder.method("initWithFrame:", [](Control& self, CGRect frame) {
    return superSend<Id>(self, QVX_SEL("initWithFrame:"), frame);
  });
  builder.method("initWithCoder:", [](Control& self, const Id& coder) {
    return superSend<Id>(self, QVX_SEL("initWithCoder:"), coder);
  });
}
}  // namespace

QVX_DEFINE_CLASS(UIDatePicker, "UIDatePicker", UIControl) {
  builder.image(kUIKitImagePath);
  addSwitchAndPickerInitialisers(builder);
}

QVX_DEFINE_CLASS(UISwitch, "UISwitch", UIControl) {
  builder.image(kUIKitImagePath);
  addSwitchAndPickerInitialisers(builder);
  // These two bodies must use on_ directly. The C++ isOn() and setOn() send these same selectors,
  // so calling them here would recurse without end.
  builder.method("isOn", [](UISwitch& self) { return self.on_; });
  builder.method("setOn:", [](UISwitch& self, bool on) { self.on_ = on; });
}

std::shared_ptr<UISwitch> UISwitch::make(Class* cls) {
  return UIView::make<UISwitch>(cls ? cls : staticClass());
}

void UISwitch::simulateToggle() {
  // Reads and writes through the runtime methods, so a subclass that overrides isOn or setOn:
  // takes part in the toggle.
  setOn(!isOn());
  sendActionsForControlEvents(UIControlEventValueChanged);
}

void UIDatePicker::simulateValueChange() { sendActionsForControlEvents(UIControlEventValueChanged); }

std::shared_ptr<UIDatePicker> UIDatePicker::make(UIDatePickerStyle style, Class* cls) {
  auto picker = UIView::make<UIDatePicker>(cls ? cls : staticClass());
  // Sets the style shown; the preferred style stays automatic until it is set separately.
  picker->datePickerStyle_ = style;
  return picker;
}

Class* uikitClassNamed(const std::string& name) {
  static std::once_flag once;
  // Registration happens once, even when several threads ask at the same time, and on the first
  // call for whatever name, known or not.
  std::call_once(once, [] {
    const std::pair<const char*, Class*> classes[] = {
        {"UIToolbarTextButton", UIControl::staticClass()},
        {"UIToolbarButton", UIControl::staticClass()},
        {"_UIButtonBarButton", UIControl::staticClass()},
        {"UIStepper", UIControl::staticClass()},
        {"UISlider", UIControl::staticClass()},
        {"UIAlertButton", UIButton::staticClass()},
        {"UIActivityButton", UIButton::staticClass()},
        {"_UITableViewCellActionButton", UIButton::staticClass()},
        {"UISwipeActionStandardButton", UIButton::staticClass()},
        {"UISwipeActionButton", UIButton::staticClass()},
        {"UIPickerView", UIView::staticClass()},
        {"UIMoreListController", UIViewController::staticClass()},
        {"UISearchResultsTableView", UITableView::staticClass()},
    };
    for (const auto& [className, superclass] : classes) {
      // A definition carries a name, a superclass and an image path but no methods, so these
      // classes inherit their behaviour: a UISlider here acts as a plain UIControl.
      rt::ClassDefinition def;
      def.name = className;
      def.superclass = superclass;
      def.image = kUIKitImagePath;
      rt::registerClass(std::move(def));
    }
  });
  // Limits the answer to these names, since the runtime lookup alone could also find other
  // registered classes. A class added to the table above must be listed here too, or it is
  // registered but the function still answers null.
  static const char* const kNames[] = {
      "UIToolbarTextButton", "UIToolbarButton", "_UIButtonBarButton", "UIStepper",
      "UISlider", "UIAlertButton", "UIActivityButton",
      "_UITableViewCellActionButton", "UISwipeActionStandardButton", "UISwipeActionButton",
      "UIPickerView", "UIMoreListController", "UISearchResultsTableView"};
  // These two have C++ classes of their own, so they come from staticClass() and appear in neither
  // list.
  if (name == "UIDatePicker") return UIDatePicker::staticClass();
  if (name == "UISwitch") return UISwitch::staticClass();
  for (const char* known : kNames) {
    if (name == known) return NSClassFromString(name);
  }
  return nullptr;
}

}  // namespace platform
