#pragma once

namespace demo {

// Gives the window a tab bar controller (a navigation controller over a shop screen with a "Buy"
// button, a size picker and a three-row list, and an account tab), then taps through it as a
// user would, printing each automatic user action the agent makes. False when an expected action
// is missing.
bool runTouchScript();

}  // namespace demo
