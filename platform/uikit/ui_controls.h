#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/ui_control.h"
#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_label.h"

namespace platform {

// Control event bits (UIControlEvents).
inline constexpr UIControlEvents UIControlEventTouchDown = 0x1;
inline constexpr UIControlEvents UIControlEventTouchUpInside = 0x40;
inline constexpr UIControlEvents UIControlEventTouchUpOutside = 0x80;
inline constexpr UIControlEvents UIControlEventTouchCancel = 0x100;
inline constexpr UIControlEvents UIControlEventValueChanged = 0x1000;
inline constexpr UIControlEvents UIControlEventPrimaryActionTriggered = 0x2000;

// A button: a title label (a subview, made with the button) and attributed titles per state
// (attributedTitleForState:, runtime; the empty text when none).
class UIButton : public UIControl {
  QVX_OBJECT(UIButton)
 public:
  // A button of this class or of subclass `cls`, titled when a title is given.
  static std::shared_ptr<UIButton> make(std::optional<std::string> title = std::nullopt,
                                        Class* cls = nullptr);
  std::shared_ptr<UILabel> titleLabel() const { return titleLabel_; }
  // The title shown now: the text of the title label.
  std::optional<std::string> currentTitle() const {
    return titleLabel_ ? titleLabel_->text() : std::nullopt;
  }
  void setAttributedTitle(const std::string& title, std::int64_t state) {
    attributedTitles_[state] = title;
  }
  std::string attributedTitleForState(std::int64_t state) const {
    return send<std::string>(QVX_SEL("attributedTitleForState:"), state);
  }
  // titleColorForState:: the colour set for the state, else the one for the normal state (0).
  std::shared_ptr<UIColor> titleColorForState(std::int64_t state) const {
    auto found = titleColors_.find(state);
    if (found == titleColors_.end()) found = titleColors_.find(0);
    return found == titleColors_.end() ? nullptr : found->second;
  }
  void setTitleColor(std::shared_ptr<UIColor> color, std::int64_t state) {
    titleColors_[state] = std::move(color);
  }

 protected:
  UIButton() = default;

 private:
  std::shared_ptr<UILabel> titleLabel_;
  std::map<std::int64_t, std::string> attributedTitles_;
  std::map<std::int64_t, std::shared_ptr<UIColor>> titleColors_;
};

// Segments with titles; the selected index is -1 while none is selected.
class UISegmentedControl : public UIControl {
  QVX_OBJECT(UISegmentedControl)
 public:
  static std::shared_ptr<UISegmentedControl> make(std::vector<std::string> titles,
                                                  Class* cls = nullptr);
  std::int64_t selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(std::int64_t index) { selected_ = index; }
  // titleForSegmentAtIndex:; empty out of range.
  std::string titleForSegmentAtIndex(std::int64_t index) const;
  // A finger selects a segment: the index changes, then value changed fires.
  void simulateSelectSegment(std::int64_t index);

 protected:
  UISegmentedControl() = default;

 private:
  std::vector<std::string> titles_;
  std::int64_t selected_ = -1;
};

class UIPageControl : public UIControl {
  QVX_OBJECT(UIPageControl)
 public:
  static std::shared_ptr<UIPageControl> make(std::int64_t pages = 1, Class* cls = nullptr);
  std::int64_t currentPage() const { return currentPage_; }
  void setCurrentPage(std::int64_t page) { currentPage_ = page; }
  std::int64_t numberOfPages() const { return pages_; }
  void setNumberOfPages(std::int64_t pages) { pages_ = pages; }
  // A finger moves to a page: the page changes, then value changed fires.
  void simulateChangePage(std::int64_t page);

 protected:
  UIPageControl() = default;

 private:
  std::int64_t currentPage_ = 0;
  std::int64_t pages_ = 1;
};

// A toolbar item, the target of its toolbar button: `title` and `image` are runtime methods.
class UIBarButtonItem : public NSObject {
  QVX_OBJECT(UIBarButtonItem)
 public:
  static std::shared_ptr<UIBarButtonItem> make(std::optional<std::string> title,
                                               std::shared_ptr<UIImage> image = nullptr);
  std::optional<std::string> title() const { return title_; }
  std::shared_ptr<UIImage> image() const { return image_; }

 protected:
  UIBarButtonItem() = default;

 private:
  std::optional<std::string> title_;
  std::shared_ptr<UIImage> image_;
};

// A gesture recogniser; only a receiver of associated values here.
class UIGestureRecognizer : public NSObject {
  QVX_OBJECT(UIGestureRecognizer)
 public:
  static std::shared_ptr<UIGestureRecognizer> make(Class* cls = nullptr) {
    return create<UIGestureRecognizer>(cls);
  }

 protected:
  UIGestureRecognizer() = default;
};

// The styles a date picker shows (UIDatePickerStyle): 1 wheels, 2 compact, 3 inline; 0 (automatic)
// is only ever asked for.
enum class UIDatePickerStyle : std::int64_t { Automatic = 0, Wheels = 1, Compact = 2, Inline = 3 };

// A date picker (class "UIDatePicker", a control), made through its own initialisers
// (initWithFrame:, initWithCoder:). Its style is the one it shows; wheels unless set.
class UIDatePicker : public UIControl {
  QVX_OBJECT(UIDatePicker)
 public:
  static std::shared_ptr<UIDatePicker> make(UIDatePickerStyle style = UIDatePickerStyle::Wheels,
                                            Class* cls = nullptr);
  UIDatePickerStyle datePickerStyle() const { return datePickerStyle_; }
  void setDatePickerStyle(UIDatePickerStyle style) { datePickerStyle_ = style; }
  // The style the app asked for; automatic (0) unless set. What the picker shows is
  // datePickerStyle().
  UIDatePickerStyle preferredDatePickerStyle() const { return preferredDatePickerStyle_; }
  void setPreferredDatePickerStyle(UIDatePickerStyle style) { preferredDatePickerStyle_ = style; }
  // A finger turns the wheels: value changed fires.
  void simulateValueChange();

 protected:
  UIDatePicker() = default;

 private:
  UIDatePickerStyle datePickerStyle_ = UIDatePickerStyle::Wheels;
  UIDatePickerStyle preferredDatePickerStyle_ = UIDatePickerStyle::Automatic;
};

// An on/off switch (class "UISwitch", a control, with its own initialisers initWithFrame: and
// initWithCoder:), off at first. isOn and setOn: are runtime
// methods; setOn: changes the state without sending actions, as on the platform.
class UISwitch : public UIControl {
  QVX_OBJECT(UISwitch)
 public:
  // alloc + initWithFrame: of this class or of subclass `cls`.
  static std::shared_ptr<UISwitch> make(Class* cls = nullptr);
  bool isOn() const { return send<bool>(QVX_SEL("isOn")); }
  void setOn(bool on) { send<void>(QVX_SEL("setOn:"), on); }
  // A finger flips the switch: the state turns over, then value changed fires.
  void simulateToggle();

 protected:
  UISwitch() = default;

 private:
  bool on_ = false;
};

// UIKit's private and minor classes that the agent recognises by name, made on first use:
// "UIToolbarTextButton", "UIToolbarButton", "_UIButtonBarButton", "UISwitch", "UIStepper",
// "UISlider", "UIDatePicker" (controls; "UISwitch" and "UIDatePicker" are the classes above);
// "UIAlertButton", "UIActivityButton", "_UITableViewCellActionButton",
// "UISwipeActionStandardButton", "UISwipeActionButton" (buttons); "UIPickerView" (a view); "UIMoreListController" (a view controller);
// "UISearchResultsTableView" (a table view). Null for other names.
Class* uikitClassNamed(const std::string& name);

}  // namespace platform
