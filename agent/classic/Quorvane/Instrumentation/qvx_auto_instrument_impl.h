#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_auto_instrument.h"
#include "platform/runtime/runtime.h"
#include "platform/uikit/ui_view_controller.h"

namespace qvx {

// The runtime class "QVXAutoInstrument": a view controller class that is never instantiated. Its
// own instance methods are the type-encoding templates of the view hooks and the replacement of
// CLLocationManager's setDelegate: (which then runs with the location manager as receiver).
class QVXAutoInstrumentClass : public platform::UIViewController {
  QVX_OBJECT(QVXAutoInstrumentClass)
 protected:
  QVXAutoInstrumentClass() = default;
};

// The view lifecycle hooks (the five appearance methods of UIViewController and the four scene
// notifications, turned into the lifecycle steps of QVXLifecycleTracker) and the location hook
// (every location delegate's updates reach the agent before the app's delegate sees them).
// Class methods over process-wide state; `shared()` is what ServiceSlot<QVXAutoInstrument> holds.
class QVXAutoInstrumentation final : public QVXAutoInstrument {
 public:
  using Class = platform::Class;
  using Id = platform::Id;

  static std::shared_ptr<QVXAutoInstrumentation> shared();
  // Puts the shared object into ServiceSlot<QVXAutoInstrument> unless something is installed there.
  static void installIfAbsent();

  Id getLifecycleObject(const Id& object) override;
  bool hasLifecycleObject(const Id& object) override;
  // The scene observers (once per process; each installation names the excluded classes they
  // read) and, unless "UIViewController" is excluded, the view hooks.
  void installLifecycleWithExcludeList(const std::vector<std::string>& excluded) override;
  void installLocation() override;

  // The five hooks into the class, once per class.
  static void installUIViewSwapforClass(Class* cls);
  // YES when the class name contains an entry, letter case ignored (an empty entry matches
  // nothing).
  static bool excludeClass(const std::string& className, const std::vector<std::string>& list);
  static bool installSwapForSelectorName(const std::string& selectorName, Class* cls);
  // Whether the class comes from outside the app bundle (judged by the nearest of 8 classes with
  // an image); kept with the class.
  static bool qvx_classBelongsToSystemFramework(Class* cls);
  // One hooked call: the report (unless excluded or a system class without "TV" in its name),
  // then the original implementation.
  static void viewLifecycleProcess(bool animated, const Id& target, Class* hookedClass,
                                   const std::string& hookedSelectorName, int viewLifecycle);
  // The lifecycle step of a code (1 load ... 5 did disappear) for a view object.
  static void callLifecycleStep(int viewLifecycle, const Id& view, const Id& lifedata);
};

}  // namespace qvx
