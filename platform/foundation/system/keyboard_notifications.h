#pragma once

namespace platform {

// Names of the keyboard's notifications.
inline constexpr const char* UIKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* UIKeyboardDidHideNotification = "UIKeyboardDidHideNotification";

}  // namespace platform
