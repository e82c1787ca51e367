#pragma once

namespace platform {

// Names of the keyboard's notifications.
inline constexpr const char* UIKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* UIKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
// The userInfo key of the keyboard's frame at the end of its animation (a rectangle value,
// platform/uikit/cg_rect_value.h).
inline constexpr const char* UIKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";

}  // namespace platform
