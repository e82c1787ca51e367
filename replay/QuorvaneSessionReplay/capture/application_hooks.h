#pragma once

#include <functional>

#include "platform/runtime/runtime.h"

namespace qvx::replay {

// Adds the replay's hook methods to the platform classes, as the framework's categories do: each
// replacement (`qv…`) and its empty backup placeholder (`backUp_<Class>_<selector>`) with the
// call form of the original. Once per process; later calls do nothing. The engine installs them.
//
// UIApplication qvSendEvent: reports each touch of a touch event to ProxyGestureEvents (began,
// moved and ended phases; a touch on the keyboard or the autocorrection bar ends the walk), then
// runs the replaced sendEvent: once, for every event, also when a listener throws.
// UIWindow qvMakeKeyAndVisible runs the replaced method, then posts push:animated: NO with the
// metadata of the window's top view controller (presented controllers followed) to
// ProxyNavigationControllerEvents.
//
// The view-controller, navigation, tab-bar and alert hooks are in view_controller_hooks.h.
void addReplayHookMethods();

// Runs the posting part of the hook named `hook`; what a listener throws is logged and goes no
// further, so the replaced method still runs once.
void postGuarded(const char* hook, const std::function<void()>& post);

// The backup selector of `original` in class `cls` ("backUp_<class>_<original>").
platform::Sel replayBackupOf(platform::Class* cls, const char* original);

}  // namespace qvx::replay
