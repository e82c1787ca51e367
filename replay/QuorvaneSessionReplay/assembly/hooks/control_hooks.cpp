#include "replay/QuorvaneSessionReplay/assembly/hooks/control_hooks.h"

#include <memory>
#include <mutex>

#include "platform/runtime/class_builder.h"
#include "platform/uikit/ui_controls.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/application_hooks.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_date_picker_events.h"
#include "replay/QuorvaneSessionReplay/capture/switch_view_logic.h"

namespace qvx::replay {

namespace {

using platform::Class;
using platform::Id;
using platform::Object;

void addSwitchHookMethods() {
  Class* cls = platform::UISwitch::staticClass();
  addViewInitialiserTwins(cls, "UISwitch", "instrumentSwitch");
  platform::addMethod(cls, "instrumentSwitch", [](Object& self) {
    if (auto* control = dynamic_cast<platform::UIControl*>(&self)) {
      control->addTarget(self.self(), QVX_SEL("switchValueChangedWithSwitchChanged:"),
                         platform::UIControlEventValueChanged);
    }
  });
  platform::addMethod(cls, "switchValueChangedWithSwitchChanged:", [](Object& self, const Id&) {
    const auto switchView = std::dynamic_pointer_cast<platform::UISwitch>(self.self());
    if (!switchView) return;
    const SwitchViewAction action =
        switchView->isOn() ? SwitchViewAction::on : SwitchViewAction::off;
    postGuarded("switchValueChangedWithSwitchChanged:", [&switchView, action] {
      Assembly::shared().switchViewLogic()->trackSwitchChange(switchView, action);
    });
  });
}

void addDatePickerHookMethods() {
  Class* cls = platform::UIDatePicker::staticClass();
  addViewInitialiserTwins(cls, "UIDatePicker", "instrumentDatePicker");
  platform::addMethod(cls, "instrumentDatePicker", [](Object& self) {
    const auto picker = std::dynamic_pointer_cast<platform::UIDatePicker>(self.self());
    if (!picker) return;
    picker->addTarget(picker, QVX_SEL("datePickerValueChanged"),
                      platform::UIControlEventValueChanged);
    postGuarded("instrumentDatePicker", [&picker] {
      Assembly::shared().proxyDatePickerEvents()->onDatePickerInit(picker);
    });
  });
  platform::addMethod(cls, "datePickerValueChanged", [](Object& self) {
    const auto picker = std::dynamic_pointer_cast<platform::UIDatePicker>(self.self());
    if (!picker) return;
    postGuarded("datePickerValueChanged", [&picker] {
      Assembly::shared().proxyDatePickerEvents()->onValueChanged(picker);
    });
  });
}

}  // namespace

void addControlHookMethods() {
  static std::once_flag once;
  std::call_once(once, [] {
    addSwitchHookMethods();
    addDatePickerHookMethods();
  });
}

}  // namespace qvx::replay
