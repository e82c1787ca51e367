// Control kinds, exclusion and the names of the actions that touches on controls start.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_control_hooks.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_custom_names.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager_state.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_touch_support.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/uikit/uikit.h"

namespace qvx {

using namespace action_manager_detail;
using platform::Id;

namespace touch_detail {

// Asks the property manager on each call and keeps nothing, so a changed setting applies from the
// next name on. When it answers true, getTitle reads no label text, segment title or accessibility
// label and falls back to fixed names.
bool uiActionNamePrivacy() {
  return QVXCore::retainedPropertyManager()->shouldEnableUiActionNamePrivacy();
}

bool filterSwiftUIActionDuplicates() {
  return QVXCore::retainedPropertyManager()->shouldFilterSwiftUIActionDuplicates();
}

}  // namespace touch_detail

namespace {

using namespace touch_detail;

// controlEventsToString walks this table front to back, so the row order is the order of the names
// in its text. The size is written by hand: a surplus row does not compile, while a missing one
// leaves an entry with bit 0, which matches no event.
constexpr std::array<std::pair<uint64_t, std::string_view>, 14> kEventNames = {{
    {0x1, "UIControlEventTouchDown"},
    {0x2, "UIControlEventTouchDownRepeat"},
    {0x4, "UIControlEventTouchDragInside"},
    {0x8, "UIControlEventTouchDragOutside"},
    {0x10, "UIControlEventTouchDragEnter"},
    {0x20, "UIControlEventTouchDragExit"},
    {0x40, "UIControlEventTouchUpInside"},
    {0x80, "UIControlEventTouchUpOutside"},
    {0x100, "UIControlEventTouchCancel"},
    {0x1000, "UIControlEventValueChanged"},
    {0x10000, "UIControlEventEditingDidBegin"},
    {0x20000, "UIControlEventEditingChanged"},
    {0x40000, "UIControlEventEditingDidEnd"},
    {0x80000, "UIControlEventEditingDidEndOnExit"},
}};

// 0x1FF is the sum of the nine touch rows above, 0x1 to 0x100. The value and editing events start
// at 0x1000 and lie outside it.
constexpr uint64_t kTouchEvents = 0x1FF;

bool isKind(const Id& object, platform::Class* cls) {
  return object && object->isKindOfClass(cls);
}

// Compares whole names, so a subclass of a listed class does not match under its own name.
bool isOneOf(const std::string& name, std::initializer_list<std::string_view> names) {
  for (auto candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

// The short name: the part after the last "." (the whole name when that part is empty).
std::string shortName(const std::string& full, bool* hasModule) {
  const auto dot = full.rfind('.');
  *hasModule = dot != std::string::npos;
  // "MyApp.BuyButton" gives "BuyButton", and "UIButton" comes back as it is with hasModule false.
  // A name that ends in a dot is kept whole although hasModule is true.
  if (dot == std::string::npos || dot + 1 == full.size()) return full;
  return full.substr(dot + 1);
}

// The accessibility label when the title is empty and names may show interface texts.
void accessibilityFallback(std::string& title, const Id& sender, bool privacy) {
  if (!title.empty() || privacy || !sender) return;
  // The label is asked for only when the sender answers to the selector, since an unknown selector
  // would raise an exception.
  if (!sender->respondsToSelector(QVX_SEL("accessibilityLabel"))) return;
  title = platform::msgSend<std::string>(sender, QVX_SEL("accessibilityLabel"));
}

}  // namespace

// Goes from the specific to the general: first the user's class list, then single class names,
// then the broad control kinds. The first match decides, and a null control is not excluded.
bool QVXInternalActionManager::isTypeExcludedForControl(const Id& control) {
  if (!control) return false;
  const std::string full = classNameOf(control);
  bool hasModule = false;
  const std::string name = shortName(full, &hasModule);
  const auto excludedClasses = excludedUserClasses();
  // With a module prefix either spelling excludes the class: "MyApp.BuyButton" is matched by a
  // stored "BuyButton" and by a stored "MyApp.BuyButton".
  for (const auto& stored : *excludedClasses) {
    if (stored == name || (hasModule && stored == full)) return true;
  }
  if (isKind(control, platform::UIButton::staticClass())) {
    // These are buttons too, so they must be tested before the general button answer. They follow
    // the table view switch, not the button switch.
    if (isOneOf(name, {"_UITableViewCellActionButton", "UISwipeActionStandardButton",
                       "UISwipeActionButton"})) {
      return isExcluded(kTableView);
    }
    // Alert and activity buttons skip the button switch and fall through to the final false, so
    // excluding buttons does not exclude them.
    if (!isOneOf(name, {"UIAlertButton", "UIActivityButton"})) return isExcluded(kButton);
  }
  if (isOneOf(name, {"UIToolbarTextButton", "UIToolbarButton", "_UIButtonBarButton"})) {
    return isExcluded(kToolBar);
  }
  if (isKind(control, platform::UISegmentedControl::staticClass())) {
    return isExcluded(kSegmentedControl);
  }
  if (isKind(control, platform::UIPageControl::staticClass())) return isExcluded(kPageView);
  return false;
}

// Answers 1 for buttons, 2 for segmented controls, 3 for page controls and 0 for whatever else. A
// UIButton with 0x40 gives 1, but with 0x1000 it gives 0, because 0x1000 & 0x1FF is 0. Names are
// compared in full here, module included, unlike in isTypeExcludedForControl.
int32_t QVXInternalActionManager::kindOfTypeForControl(const Id& control, uint64_t events) {
  if (!control) return 0;
  const std::string full = classNameOf(control);
  const bool buttonLike = isKind(control, platform::UIButton::staticClass()) ||
                          isOneOf(full, {"UIToolbarTextButton", "UIToolbarButton"});
  if (buttonLike && !isOneOf(full, {"UIAlertButton", "UIActivityButton"}) &&
      (events & kTouchEvents) != 0) {
    return 1;
  }
  const bool valueChanged = (events & 0x1000) != 0;
  if (valueChanged && isKind(control, platform::UISegmentedControl::staticClass())) return 2;
  if (valueChanged && isKind(control, platform::UIPageControl::staticClass())) return 3;
  return 0;
}

// For example 0x41 gives "{ UIControlEventTouchDown, UIControlEventTouchUpInside } ", with the
// space at the end. Bits without a row in kEventNames are left out.
std::string QVXInternalActionManager::controlEventsToString(uint64_t events) {
  // "{ " and the names, each followed by ", ", whose last comma becomes " }": "{ A, B } ".
  std::string text;
  text.reserve(64);
  text.append("{ ");
  bool any = false;
  for (const auto& [bit, name] : kEventNames) {
    if ((events & bit) == 0) continue;
    if (any) text.append(", ");
    text.append(name);
    any = true;
  }
  if (any) text.append(" } ");
  return text;
}

void QVXInternalActionManager::getTitle(std::string* titleOut, std::string* typeOut,
                                        const Id& sender) {
  const bool privacy = uiActionNamePrivacy();
  const auto custom = qvxAttachedCustomName(sender.get(), QVXCustomNameKind::control);
  // An attached empty name is not the same as none: for buttons, segments and page controls it
  // selects the generic wording instead of the control's own text.
  const bool customEmptySet = custom && custom->empty();
  std::string title;
  std::string type;

  if (auto page = std::dynamic_pointer_cast<platform::UIPageControl>(sender)) {
    if (!control_hooks::insidePageViewController(sender)) {
      title = customEmptySet ? std::string("Initiate PageView")
                             : platform::format("Initiate PageView Index %ld",
                                                static_cast<long>(page->currentPage()));
    }
    accessibilityFallback(title, sender, privacy);
    if (titleOut) *titleOut = title;
    if (typeOut) *typeOut = "UIPageControl";
    // Page controls leave here, so a non-empty custom name does not replace their text and "Touch
    // on" is not put before it. Inside a page view controller the title may still be empty at this
    // point.
    return;
  }
  if (auto button = std::dynamic_pointer_cast<platform::UIButton>(sender)) {
    // The sources are tried in order: the label's text, the attributed title for state 0, the
    // accessibility label, then the fixed "Button".
    if (!privacy && button->titleLabel()) {
      title = button->titleLabel()->attributedTextString().value_or("");
    }
    if (title.empty() && !privacy &&
        button->respondsToSelector(QVX_SEL("attributedTitleForState:"))) {
      title = button->attributedTitleForState(0);
    }
    accessibilityFallback(title, sender, privacy);
    if (customEmptySet || title.empty()) title = "Button";
    type = "UIButton";
  } else if (auto segmented = std::dynamic_pointer_cast<platform::UISegmentedControl>(sender)) {
    // The index is negative while no segment is selected, and then there is no title to ask for.
    if (segmented->selectedSegmentIndex() >= 0 && !privacy) {
      title = segmented->titleForSegmentAtIndex(segmented->selectedSegmentIndex());
    }
    accessibilityFallback(title, sender, privacy);
    if (customEmptySet || title.empty()) title = "SegmentedControlButton";
    type = "UISegmentedControl";
  } else {
    const std::string className = classNameOf(sender);
    if (isOneOf(className, {"UIToolbarTextButton", "UIToolbarButton"})) {
      // The title comes from the target of the first recorded item, not from the button view.
      // Without recorded items it stays empty here and is settled by the common steps at the end.
      if (const auto items = control_hooks::recordedItems(sender); !items.empty()) {
        const Id target = items.front()->target();
        // Interface texts stay on the device under name privacy, the toolbar's too.
        if (!privacy && target && target->respondsToSelector(QVX_SEL("title"))) {
          title = platform::msgSend<std::string>(target, QVX_SEL("title"));
        }
        accessibilityFallback(title, sender, privacy);
        if (customEmptySet || title.empty()) {
          const bool image = target && target->respondsToSelector(QVX_SEL("image")) &&
                             platform::msgSend<Id>(target, QVX_SEL("image")) != nullptr;
          title = image ? "BarButtonImage" : "BarButton";
        }
      }
    }
    type = NSStringFromClass(sender ? sender->isa() : nullptr);
  }
  // Only the last branch can arrive with an empty title, since buttons and segments have their
  // fixed names by now.
  accessibilityFallback(title, sender, privacy);
  if (title.empty()) title = classNameOf(sender);
  // A non-empty custom name wins over the title found above, also under name privacy: "Checkout"
  // gives "Touch on Checkout".
  if (titleOut) *titleOut = platform::format("Touch on %@", custom && !custom->empty() ? *custom : title);
  if (typeOut) *typeOut = type;
}

}  // namespace qvx
