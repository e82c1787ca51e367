#include "replay/QuorvaneSessionReplay/assembly/hooks/application_hooks.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "agent/ios-core/Swizzle/twin_methods.h"
#include "platform/runtime/runtime_functions.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_touch.h"
#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/control_hooks.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/delegate_owner_views.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/table_view_hooks.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/view_controller_hooks.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_gesture_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_navigation_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/table_reload_logic.h"
#include "replay/QuorvaneSessionReplay/capture/view_controller_resolution.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {

using platform::Class;
using platform::Object;
using platform::Sel;
using platform::UIEvent;
using platform::UITouch;
using platform::UITouchPhase;


// Touches on the on-screen keyboard and on the autocorrection suggestions are never reported.
bool isKeyboardView(const platform::UIView& view) {
  const std::string_view name = platform::class_getName(platform::object_getClass(&view));
  return name.starts_with("UIKeyboard") || name.starts_with("UIAutocorrect");
}

void reportTouches(const UIEvent& event) {
  const auto& touches = event.allTouches();
  if (!touches) return;
  for (const auto& touch : *touches) {
    if (!touch) continue;
    if (const auto view = touch->view(); view && isKeyboardView(*view)) return;
    switch (touch->phase()) {
      case UITouchPhase::Began:
        Assembly::shared().proxyGestureEvents()->onTouchBegan(touch);
        break;
      case UITouchPhase::Moved:
        Assembly::shared().proxyGestureEvents()->onTouchMoved(touch);
        break;
      case UITouchPhase::Ended:
        Assembly::shared().proxyGestureEvents()->onTouchEnded(touch);
        break;
      default:
        break;
    }
  }
}

void addApplicationHookMethods() {
  Class* cls = platform::UIApplication::staticClass();
  const Sel backup = replayBackupOf(cls, "sendEvent:");
  qvx::addTwinMethod<void, const std::shared_ptr<UIEvent>&>(
      cls, QVX_SEL("qvSendEvent:"), qvx::BackupSelector{backup},
      [backup](Object& self, const std::shared_ptr<UIEvent>& event) {
        // A non-touch event costs one type query here.
        if (event && event->type() == platform::UIEventType::Touches) {
          postGuarded("qvSendEvent:", [&event] { reportTouches(*event); });
        }
        self.send<void>(backup, event);
      });
}

void addWindowHookMethods() {
  Class* cls = platform::UIWindow::staticClass();
  const Sel backup = replayBackupOf(cls, "makeKeyAndVisible");
  qvx::addTwinMethod<void>(
      cls, QVX_SEL("qvMakeKeyAndVisible"), qvx::BackupSelector{backup}, [backup](Object& self) {
        self.send<void>(backup);
        auto* window = dynamic_cast<platform::UIWindow*>(&self);
        if (window == nullptr) return;
        postGuarded("qvMakeKeyAndVisible", [window] {
          if (const auto top = topViewController(window->rootViewController(), true)) {
            Assembly::shared().proxyNavigationControllerEvents()->push(
                makeViewControllerMetadata(*top), false);
          }
        });
      });
}

}  // namespace

void postGuarded(const char* hook, const std::function<void()>& post) {
  try {
    post();
  } catch (...) {
    std::string reason = "unknown exception";
    try {
      throw;
    } catch (const std::exception& error) {
      reason = error.what();
    } catch (...) {
    }
    SRLogger::log(LogCategory::tracking,
                  std::string("A listener of ") + hook + " failed: " + reason, LogLevel::severe);
  }
}

Sel replayBackupOf(Class* cls, const char* original) {
  return platform::sel_registerName(replayBackupSelectorName(cls, Sel::named(original)));
}

Sel replayBackupNamed(const char* className, const char* original) {
  return platform::sel_registerName(std::string("backUp_") + className + "_" + original);
}

void addReplayHookMethods() {
  static std::once_flag once;
  std::call_once(once, [] {
    addApplicationHookMethods();
    addWindowHookMethods();
    addDelegateOwnerHookMethods();
    addTableViewHookMethods();
    addControlHookMethods();
    addViewControllerHookMethods();
  });
}

}  // namespace qvx::replay
