#pragma once

namespace qvx::replay {

// Adds the switch and date-picker hook methods, with their backUp_ placeholders. Once per
// process; the engine installs them.
//
// UISwitch qvInitWithFrame: / qvInitWithCoder: run the replaced initialiser and send
// instrumentSwitch to the new switch, which registers the switch itself as the target of its
// value changes (switchValueChangedWithSwitchChanged:). Each change goes to the shared
// SwitchViewLogic with the state after it: 2 on, 1 off. Nothing is reported at creation.
// UIDatePicker qvInitWithFrame: / qvInitWithCoder: run the replaced initialiser and send
// instrumentDatePicker, which registers datePickerValueChanged for value changes and posts
// onDatePickerInit: to ProxyDatePickerEvents; each change posts onValueChanged:.
// A control made before the hooks were installed is never registered.
void addControlHookMethods();

}  // namespace qvx::replay
