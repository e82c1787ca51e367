#pragma once

#include <functional>

#include "agent/ios-core/Swizzle/twin_methods.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/cg_geometry.h"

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
// The same by class name, for an original that belongs to another class than the replacement.
platform::Sel replayBackupNamed(const char* className, const char* original);

// Adds to `cls` the initialiser hook `twin` of `original` (initWithFrame:, initWithCoder:, ...),
// whose arguments are A: it runs the replaced initialiser (the backup of `original` in
// `className`), then sends `instrument` to the object it made, and returns that object.
template <class... A>
void addInitialiserTwin(platform::Class* cls, const char* className, const char* original,
                        const char* twin, const char* instrument) {
  const platform::Sel backup = replayBackupNamed(className, original);
  const platform::Sel instrumentSel = platform::Sel::named(instrument);
  qvx::addTwinMethod<platform::Id, A...>(
      cls, platform::Sel::named(twin), qvx::BackupSelector{backup},
      [backup, instrumentSel](platform::Object& self, A... args) {
        platform::Id made = self.send<platform::Id>(backup, args...);
        if (made) platform::msgSend<void>(made, instrumentSel);
        return made;
      });
}

// The two view initialiser hooks of `cls` (named `className`): qvInitWithFrame: and
// qvInitWithCoder:, each sending `instrument` to the view it made.
inline void addViewInitialiserTwins(platform::Class* cls, const char* className,
                                    const char* instrument) {
  addInitialiserTwin<platform::CGRect>(cls, className, "initWithFrame:", "qvInitWithFrame:",
                                       instrument);
  addInitialiserTwin<platform::Id>(cls, className, "initWithCoder:", "qvInitWithCoder:",
                                   instrument);
}

}  // namespace qvx::replay
