/*
 * Swaps hook blocks into UIKit view controllers and location delegates, and observes scene
 * notifications, so that the agent learns of lifecycle changes and new positions while the app's
 * own methods still run. View hooks go through processLifecycleCall and scene notifications
 * through sceneStep; both fetch a lifecycle record and meet in callLifecycleStep, which hands the
 * event to the tracker. View calls are judged by the configured exclusion list, cached per thread,
 * whereas scenes use the list passed at the latest installation. Location works in two stages: the
 * setter for the delegate is swapped first, and the delegate's callbacks are hooked when the app
 * assigns one.
 */
#include "agent/classic/Quorvane/Instrumentation/qvx_auto_instrument_impl.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "agent/classic/Quorvane/Actions/qvx_gps_location.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_lifecycle_tracker.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_timing.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/foundation/threads/thread.h"
#include "platform/runtime/associated_objects.h"
#include "platform/runtime/exception.h"
#include "platform/uikit/ui_scene.h"
#include "platform/uikit/uikit_image.h"

namespace qvx {
namespace {

using platform::Class;
using platform::Id;
using platform::Object;
using platform::Sel;

// The addresses of these constants serve as lookup keys, so their equal values do not matter. The
// two location callbacks have separate keys, which keeps the nesting of one from hiding a report
// of the other.
const char kSystemFrameworkKey = 0;
const char kLocationsMarkerKey = 0;
const char kLocationToFromMarkerKey = 0;

// A cached answer attached to a class object.
class QVXClassAnswer : public platform::NSObject {
  // Associated values are objects, so the boolean needs this wrapper. It also lets a cached
  // "false" be told from no answer yet, which is a null pointer.
  QVX_OBJECT(QVXClassAnswer)
 public:
  bool value = false;

 protected:
  QVXClassAnswer() = default;
};

QVX_DEFINE_CLASS(QVXClassAnswer, "QVXClassAnswer", platform::NSObject) {
  builder.method("init", [](QVXClassAnswer& self) { return self.self(); });
}

std::string lowered(std::string text) {
  // The characters pass through unsigned char because std::tolower is undefined for negative
  // values other than EOF, which a plain char above 127 can become.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Whether the lower-cased name contains the lower-cased entry (an empty entry matches nothing).
bool containsIgnoringCase(const std::string& loweredName, const std::string& entry) {
  // The size check must come before the subtraction below: with an entry longer than the name, the
  // unsigned difference would wrap to a huge value and the loop would read past the end.
  if (entry.empty() || entry.size() > loweredName.size()) return false;
  const auto lower = [](unsigned char c) { return static_cast<char>(std::tolower(c)); };
  // The last offset at which the entry still fits. For "homeviewcontroller" (18 characters) and
  // the entry "View" (4) it is 14, and the match is found at offset 4.
  const std::size_t last = loweredName.size() - entry.size();
  for (std::size_t at = 0; at <= last; ++at) {
    std::size_t i = 0;
    while (i < entry.size() && loweredName[at + i] == lower(entry[i])) ++i;
    if (i == entry.size()) return true;
  }
  return false;
}

bool matchesExclusion(const std::string& className, const std::vector<std::string>& list) {
  if (list.empty()) return false;
  // The class name is lowered once for the whole list, while entries are lowered character by
  // character during the comparison, so no copy is made of them.
  const std::string name = lowered(className);
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& entry) { return containsIgnoringCase(name, entry); });
}

void logExcluded(const std::string& className) {
  QVXLog(All, lifecycle, "excluded %@ from Lifecycle monitoring", className);
}

// What the hooks decided for a class under one exclusion list: whether it is excluded, and
// whether its calls are reported (neither excluded nor a system class without "TV" in its name).
struct ClassVerdict {
  // An app class gives excluded=false, reported=true; an ordinary system class gives false, false;
  // an excluded class gives true, false. The two flags are kept apart because exclusion is logged
  // and the silent skipping of a system class is not.
  bool excluded = false;
  bool reported = false;
};

// Per thread (the view hooks run on the main thread), so a hooked call takes no lock for it: the
// configured exclusion list, the configuration state it was read under (0: read it next time) and
// the verdicts of the classes seen under it. A different list starts the verdicts over.
struct VerdictCache {
  // Zero doubles as the initial value and as the mark for "do not reuse", so the first call on a
  // thread reads the list in either case.
  std::uint64_t state = 0;
  std::vector<std::string> list;
  std::unordered_map<const Class*, ClassVerdict> verdicts;
};

// The verdict for a class under `excludedLifecycleClasses` as configured now. The list is read
// again whenever the configuration changed, and on every call when the process environment sets
// it (such a read is logged).
ClassVerdict verdictFor(Class* cls) {
  // Being thread-local, the cache needs no lock, but each thread that runs a hooked call builds
  // its own verdicts.
  thread_local VerdictCache cache;
  const auto& properties = QVXCore::retainedPropertyManager();
  const std::uint64_t state =
      properties->readsFromEnvironment(PropertyModel::excludedLifecycleClasses)
          ? 0
          : properties->configurationState();
  // A changed state costs a read of the list, but the verdicts go only if the list itself differs.
  // A configuration change that leaves the exclusions alone therefore keeps them.
  if (state == 0 || state != cache.state) {
    std::vector<std::string> list = properties->excludedLifecycleClasses();
    if (list != cache.list) {
      cache.list = std::move(list);
      cache.verdicts.clear();
    }
    cache.state = state;
  }
  if (const auto found = cache.verdicts.find(cls); found != cache.verdicts.end()) {
    // The first verdict is logged inside excludeClass. Logging here as well makes a cached
    // exclusion show up in the log on every call, as an uncached one does.
    if (found->second.excluded) logExcluded(cls->name());
    return found->second;
  }
  const std::string& name = cls->name();
  const bool system = QVXAutoInstrumentation::qvx_classBelongsToSystemFramework(cls);
  ClassVerdict verdict;
  verdict.excluded = QVXAutoInstrumentation::excludeClass(name, cache.list);
  // Exclusion wins over the "TV" exception: a system class with "TV" in its name is reported only
  // if no list entry matches it. This search is case-sensitive, unlike the exclusion match.
  verdict.reported = !verdict.excluded && (!system || name.find("TV") != std::string::npos);
  cache.verdicts.emplace(cls, verdict);
  return verdict;
}

std::string hookedClassName(const Class* cls) {
  return cls ? cls->name() : std::string("(null)");
}

// "name:" -> "name_QVX:", "name" -> "name_QVX".
std::string replacementName(const std::string& name) {
  // The suffix goes before the first colon, so the number of colons, and with it the number of
  // arguments the selector takes, stays the same. "viewWillAppear:" becomes "viewWillAppear_QVX:".
  const auto colon = name.find(':');
  if (colon == std::string::npos) return name + "_QVX";
  return name.substr(0, colon) + "_QVX" + name.substr(colon);
}

// Maps a hooked selector to the step number that callLifecycleStep switches on; the two must stay
// in agreement. The comparison is exact, colon included, so "viewWillAppear" without its colon
// yields 0, meaning not hookable.
int codeOf(const std::string& selectorName) {
  static const std::pair<const char*, int> codes[] = {{"viewDidLoad", 1},
                                                      {"viewWillAppear:", 2},
                                                      {"viewDidAppear:", 3},
                                                      {"viewWillDisappear:", 4},
                                                      {"viewDidDisappear:", 5}};
  for (const auto& [name, code] : codes) {
    if (selectorName == name) return code;
  }
  return 0;
}

// The scene observers' exclusion list: that of the latest installation.
struct SceneState {
  std::mutex mutex;
  // The list is immutable and replaced as a whole. A reader copies the pointer under the mutex and
  // scans the list after releasing it, even if a new installation swaps in another list meanwhile.
  // It starts as an empty list, so it can be dereferenced before any installation.
  std::shared_ptr<const std::vector<std::string>> excluded =
      std::make_shared<const std::vector<std::string>>();
  std::once_flag observers;
};
SceneState& sceneState() {
  // Allocated once and never destroyed, so a notification handled during process exit still finds
  // a live mutex and list.
  static SceneState& s = *new SceneState;
  return s;
}

std::shared_ptr<const std::vector<std::string>> sceneExclusions() {
  auto& s = sceneState();
  std::lock_guard lock(s.mutex);
  return s.excluded;
}

// Step S: the lifecycle steps of the codes for the scene, unless its class is excluded.
void sceneStep(const Id& scene, std::initializer_list<int> codes) {
  if (!scene) return;
  if (QVXAutoInstrumentation::excludeClass(scene->isa()->name(), *sceneExclusions())) return;
  // The record is made on first use, after the exclusion check, so an excluded scene gets none
  // from here. All the codes of one call share it.
  const Id record = QVXLifecycleRecord::of(scene, true);
  for (int code : codes) QVXAutoInstrumentation::callLifecycleStep(code, scene, record);
}

// Scene notifications are handled on the main thread; one posted elsewhere is carried there.
void onMain(std::function<void()> work) {
  // On the main thread the work runs before this returns, so it is finished when the notification
  // handler ends. From another thread it is queued and the caller does not wait.
  if (platform::Thread::isMainThread()) {
    work();
  } else {
    platform::DispatchQueue::main()->async(std::move(work));
  }
}

bool sessionSwitching() {
  // Without an agent controller the answer is false, so a caller that waits for the switch goes on
  // at once.
  auto controller = QVXGlobals::sharedInstance()->agentController();
  return controller && controller->sessionSwitchInProgress();
}

// Translates scene notifications into the view-controller step codes: connect is 1, entering the
// foreground 2, activation 3, and deactivation 4 followed by 5. It must run once, since a second
// registration could deliver each step twice; the once_flag in SceneState sees to that.
void registerSceneObservers() {
  auto& center = platform::NotificationCenter::defaultCenter();
  static const char kObserver = 0;
  const auto scene = [](const platform::Notification& n) {
    return std::static_pointer_cast<Object>(n.object);
  };
  center.addObserver(&kObserver, platform::UISceneWillEnterForegroundNotification,
                     [scene](const platform::Notification& n) {
                       Id object = scene(n);
                       // The wait sleeps, so it is done on a background queue to keep the main
                       // thread free, and the step then returns to the main queue. The wait is
                       // bounded at 40 x 0.05 s = 2 s, after which the step runs even if the
                       // switch is still in progress. The captured reference keeps the scene alive
                       // until then.
                       platform::DispatchQueue::global(platform::DispatchQoS::userInitiated)
                           ->async([object] {
                             // At most 40 steps of 0.05 s for the expired session to switch.
                             for (int step = 0; step < 40 && sessionSwitching(); ++step) {
                               QVXLog(All, measurement,
                                      "Waiting for the expired session to switch...");
                               platform::Thread::sleepForTimeInterval(0.05);
                             }
                             platform::DispatchQueue::main()->async(
                                 [object] { sceneStep(object, {2}); });
                           });
                     });
  center.addObserver(&kObserver, platform::UISceneDidActivateNotification,
                     [scene](const platform::Notification& n) {
                       Id object = scene(n);
                       onMain([object] { sceneStep(object, {3}); });
                     });
  center.addObserver(&kObserver, platform::UISceneWillDeactivateNotification,
                     [scene](const platform::Notification& n) {
                       Id object = scene(n);
                       // One notification stands for both disappearance steps, and they run in the
                       // order a view controller would go through them.
                       onMain([object] { sceneStep(object, {4, 5}); });
                     });
  center.addObserver(&kObserver, platform::UISceneWillConnectNotification,
                     [scene](const platform::Notification& n) {
                       Id object = scene(n);
                       onMain([object] { sceneStep(object, {1}); });
                     });
}

// Ends a self-timing on every path.
class Timing {
 public:
  // The token returned by the start is what the destructor hands back to end the measurement, so
  // early returns and exceptions are covered too. Copying is deleted because a copy would end the
  // same token twice.
  explicit Timing(const char* name) : token_(qvx_startTiming<QVXAutoInstrumentation>(name)) {}
  ~Timing() { qvx_endTiming<QVXAutoInstrumentation>(token_); }
  Timing(const Timing&) = delete;
  Timing& operator=(const Timing&) = delete;

 private:
  std::string token_;
};

void reportLocation(const Id& location) {
  if (!location) return;
  // The agent's own failure never reaches the app's delegate call.
  platform::tryCatch([&] { QVXSetGpsLocation(location); });
}

// The replacement names follow the scheme of replacementName: the suffix stands before the first
// colon.
const char* const kUpdates = "locationManager:didUpdateLocations:";
const char* const kUpdatesReplacement = "locationManager_QVX:didUpdateLocations:";
const char* const kToFrom = "locationManager:didUpdateToLocation:fromLocation:";
const char* const kToFromReplacement = "locationManager_QVX:didUpdateToLocation:fromLocation:";

// Hooks the newer location callback on the given class. It returns false without changing anything
// when the class has no such method. The existing method's type encoding is reused so that the
// runtime sees the same signature after the swap.
bool hookUpdates(Class* k1) {
  auto* method = QVXSwapper::getInstanceMethodForSelector(Sel::named(kUpdates), k1);
  if (method == nullptr) return false;
  auto block = platform::makeBlock([k1](Object& self, const Id& manager,
                                        const platform::NSArray& locations) {
    QVXLog(All, general, "locationManager_QVX:didUpdateLocations:");
    // If a subclass and its superclass are both hooked and the app calls super, the inner block
    // runs within the outer one for the same manager. Only the outermost reports, so one update is
    // not counted twice.
    const QVXReentryMarker marker(manager, &kLocationsMarkerKey);
    // Core Location orders the array by time with the newest position last, so the last element is
    // the one reported. An empty array reports nothing, but the app's method is still called.
    if (marker.outermost() && !locations.empty()) reportLocation(locations.back());
    const Sel original = Sel::named(kUpdatesReplacement);
    if (QVXSwapper::getInstanceMethodForSelector(original, k1) != nullptr) {
      QVXLog(All, general, "Calling locationManager:didUpdateLocations: in %@", k1->name());
      // The lookup starts at the hooked class and not at the receiver's own class. Otherwise a
      // hooked subclass would find its own replacement again from within the superclass's block
      // and recurse.
      platform::msgSendSuper(k1, &self, original, manager, locations);
    } else {
      QVXLog(All, general, "%@ does not respond to original locationManager:didUpdateLocations:",
             k1->name());
    }
  });
  return QVXSwapper::swapInstanceMethodWithBlock(Sel::named(kUpdates), k1, block,
                                                 method->typeEncoding(),
                                                 Sel::named(kUpdatesReplacement));
}

// The same scheme as hookUpdates for the older callback, which passes the new and old positions as
// two arguments. The new one is reported and both are forwarded unchanged.
bool hookToFrom(Class* k2) {
  auto* method = QVXSwapper::getInstanceMethodForSelector(Sel::named(kToFrom), k2);
  if (method == nullptr) return false;
  auto block = platform::makeBlock([k2](Object& self, const Id& manager, const Id& newLocation,
                                        const Id& oldLocation) {
    QVXLog(All, general, "locationManager_QVX:didUpdateToLocation:fromLocation:");
    const QVXReentryMarker marker(manager, &kLocationToFromMarkerKey);
    if (marker.outermost()) reportLocation(newLocation);
    const Sel original = Sel::named(kToFromReplacement);
    if (QVXSwapper::getInstanceMethodForSelector(original, k2) != nullptr) {
      QVXLog(All, general, "Calling locationManager:didUpdateToLocation:fromLocation: in %@",
             k2->name());
      platform::msgSendSuper(k2, &self, original, manager, newLocation, oldLocation);
    } else {
      QVXLog(All, general,
             "%@ does not respond to original locationManager:didUpdateToLocation:fromLocation:",
             k2->name());
    }
  });
  return QVXSwapper::swapInstanceMethodWithBlock(Sel::named(kToFrom), k2, block,
                                                 method->typeEncoding(),
                                                 Sel::named(kToFromReplacement));
}

// The replacement of -[CLLocationManager setDelegate:]; the receiver is the location manager.
void setLocationDelegate(Object& manager, const Id& delegate) {
  // Once installLocation has swapped the methods, this selector leads to the original setter, so
  // sending it at the end forwards the delegate and does not re-enter this function.
  const Sel original = QVX_SEL("setLocationDelegate_QVX:");
  if (delegate) {
    platform::tryCatch([&] {
      Class* k1 = QVXSwapper::findSelector_v2(Sel::named(kUpdates), delegate, true);
      Class* k2 = QVXSwapper::findSelector(Sel::named(kToFrom), delegate);
      // A delegate without the newer callback is keyed by the class that takes the older one,
      // so every such class gets its hook.
      Class* key = k1 != nullptr ? k1 : k2;
      if (QVXSwapper::isDelegateClass(key, "LocationEvents")) {
        QVXLog(All, general, "%@ already contains our location block delegate methods",
               hookedClassName(key));
        // This leaves the lambda, not the function: the delegate is still passed to the original
        // setter below. A failure inside tryCatch and a null delegate end there too, so the app's
        // assignment goes through in each case.
        return;
      }
      if (k1 != nullptr) hookUpdates(k1);
      if (k2 != nullptr) hookToFrom(k2);
    });
  }
  platform::msgSend<void>(&manager, original, delegate);
}

// One installed view hook: the hooked class C, selector N and code, with the selectors made once.
// Whether C has its own method R is asked until the answer is yes: a class never loses a method.
struct LifecycleHookSite {
  // Members are initialised in the order of their declaration, and both selectors are built from
  // the selectorName member because the name parameter has been moved from by then. selectorName
  // must therefore stay declared ahead of them.
  LifecycleHookSite(Class* cls, std::string name, int lifecycleCode)
      : hookedClass(cls),
        selectorName(std::move(name)),
        code(lifecycleCode),
        original(Sel::named(selectorName)),
        replacement(Sel::named(replacementName(selectorName))) {}

  bool hasOwnReplacement() {
    // A "yes" is kept and a "no" is asked again, since the method may be added later. Two threads
    // that race here merely repeat the lookup and store the same value.
    if (ownReplacement.load(std::memory_order_acquire)) return true;
    if (QVXSwapper::getInstanceMethodForSelector(replacement, hookedClass) == nullptr) return false;
    ownReplacement.store(true, std::memory_order_release);
    return true;
  }

  Class* const hookedClass;
  const std::string selectorName;
  const int code;
  const Sel original;
  const Sel replacement;
  std::atomic<bool> ownReplacement{false};
};

// One hooked call: the report (unless excluded or a system class without "TV" in its name), then
// the original implementation.
void processLifecycleCall(LifecycleHookSite& site, bool animated, Object& target) {
  Class* receiverClass = target.isa();
  Class* hookedClass = site.hookedClass;
  struct Report {
    LifecycleHookSite& site;
    Object& target;
    Class* receiverClass;
  } report{site, target, receiverClass};
  // The agent's own failure never keeps the app's implementation from running. (One captured
  // pointer: the block is stored without an allocation.)
  platform::tryCatch([&report] {
    const Id record = QVXLifecycleRecord::of(&report.target, true);
    if (verdictFor(report.receiverClass).reported) {
      QVXAutoInstrumentation::callLifecycleStep(report.site.code, report.target.self(), record);
    }
  });
  // If the hooked class holds its original under the replacement name, that is called, with the
  // lookup starting at the hooked class so that subclass overrides are not entered again.
  // Otherwise the class merely inherited the method, and the call goes to its superclass under the
  // original name.
  if (site.hasOwnReplacement()) {
    QVXLog(All, lifecycle, "%@ => calling receiver:<%p, %@> super_class:%@ action:%@",
           site.replacement.name(), &target, receiverClass->name(),
           hookedClass->name(), site.selectorName);
    // viewDidLoad takes no argument, so the flag is left out for code 1; the other four selectors
    // expect it.
    if (site.code == 1) {
      platform::msgSendSuper(hookedClass, &target, site.replacement);
    } else {
      platform::msgSendSuper(hookedClass, &target, site.replacement, animated);
    }
    return;
  }
  QVXLog(All, lifecycle, "%@ => calling (super) receiver:<%p, %@> super_class:%@ action:%@",
         site.replacement.name(), &target, receiverClass->name(),
         hookedClass->name(), site.selectorName);
  if (site.code == 1) {
    platform::msgSendSuper(hookedClass->superclass(), &target, site.original);
  } else {
    platform::msgSendSuper(hookedClass->superclass(), &target, site.original, animated);
  }
}

}  // namespace

// The empty view methods are templates: installSwapForSelectorName reads their type encodings and
// uses a block as the body. Their parameters must therefore match the UIKit methods they stand
// for. The location setter differs in that its body is the one swapped in by installLocation.
QVX_DEFINE_CLASS(QVXAutoInstrumentClass, "QVXAutoInstrument", platform::UIViewController) {
  builder.method("viewDidLoad_QVX", [](QVXAutoInstrumentClass&) {});
  builder.method("viewWillAppear_QVX:", [](QVXAutoInstrumentClass&, bool) {});
  builder.method("viewDidAppear_QVX:", [](QVXAutoInstrumentClass&, bool) {});
  builder.method("viewWillDisappear_QVX:", [](QVXAutoInstrumentClass&, bool) {});
  builder.method("viewDidDisappear_QVX:", [](QVXAutoInstrumentClass&, bool) {});
  builder.method("setLocationDelegate_QVX:",
                 [](Object& self, const Id& delegate) { setLocationDelegate(self, delegate); });
}

// One instance for the whole process, created on first use and never destroyed, so hooks that run
// late in process exit can still reach it.
std::shared_ptr<QVXAutoInstrumentation> QVXAutoInstrumentation::shared() {
  static const auto& instrumentation =
      *new std::shared_ptr<QVXAutoInstrumentation>(std::make_shared<QVXAutoInstrumentation>());
  return instrumentation;
}

// An implementation that is already in the slot is kept, so repeated calls change nothing.
void QVXAutoInstrumentation::installIfAbsent() {
  if (!ServiceSlot<QVXAutoInstrument>::get()) ServiceSlot<QVXAutoInstrument>::set(shared());
}

Id QVXAutoInstrumentation::getLifecycleObject(const Id& object) {
  return QVXLifecycleRecord::of(object, true);
}

bool QVXAutoInstrumentation::hasLifecycleObject(const Id& object) {
  // Passing false asks for an existing record without making one, so this query has no side effect
  // on the object, unlike getLifecycleObject.
  return QVXLifecycleRecord::of(object, false) != nullptr;
}

// The list passed here governs scenes and the decision whether to hook at all. The installed view
// hooks read the configured list afresh instead, so later configuration changes reach them without
// a new installation.
void QVXAutoInstrumentation::installLifecycleWithExcludeList(
    const std::vector<std::string>& excluded) {
  const Timing timing("QVXAutoInstrument-installLifecycleWithExcludeList:");
  auto& s = sceneState();
  {
    // The list is stored before the observers are registered, so the first notification already
    // sees it. A later installation replaces the list while the observers stay as they are.
    std::lock_guard lock(s.mutex);
    s.excluded = std::make_shared<const std::vector<std::string>>(excluded);
  }
  std::call_once(s.observers, registerSceneObservers);
  // Entries match as substrings, so an entry such as "ViewController" matches "UIViewController"
  // as well and leaves every view controller unhooked. Scene observation has been set up by then
  // and goes on.
  if (excludeClass("UIViewController", excluded)) return;
  if (Class* cls = platform::NSClassFromString("UIViewController")) installUIViewSwapforClass(cls);
}

void QVXAutoInstrumentation::installUIViewSwapforClass(Class* cls) {
  // Swapping a class that already has the hooks would put a hook where the original implementation
  // is expected, so such a class is left alone.
  if (QVXSwapper::isDelegateClass(cls, "LifeCycle")) {
    QVXLog(All, lifecycle, "%@ already contains our LifeCycle block methods", hookedClassName(cls));
    return;
  }
  for (const char* name :
       {"viewDidLoad", "viewWillAppear:", "viewDidAppear:", "viewWillDisappear:",
        "viewDidDisappear:"}) {
    installSwapForSelectorName(name, cls);
  }
}

bool QVXAutoInstrumentation::excludeClass(const std::string& className,
                                          const std::vector<std::string>& list) {
  if (!matchesExclusion(className, list)) return false;
  logExcluded(className);
  return true;
}

bool QVXAutoInstrumentation::installSwapForSelectorName(const std::string& selectorName,
                                                        Class* cls) {
  const int code = codeOf(selectorName);
  if (code == 0) {
    QVXLog(Info, lifecycle,
           "INTERNAL ERROR - Invalid selector name for hooking lifecycle function: %@",
           selectorName);
    return false;
  }
  const Sel replacement = Sel::named(replacementName(selectorName));
  auto* templateMethod =
      QVXSwapper::getInstanceMethodForSelector(replacement, QVXAutoInstrumentClass::staticClass());
  if (templateMethod == nullptr) {
    QVXLog(Warning, lifecycle,
           "INTERNAL ERROR - Invalid selector name for hooking lifecycle function: %@",
           selectorName);
    return false;
  }
  // The block shares ownership of the site, which therefore lives as long as the block does. The
  // selectors and the cached answer are thus reused by every call through this hook.
  auto site = std::make_shared<LifecycleHookSite>(cls, selectorName, code);
  platform::BlockRef block;
  // The block's parameters have to agree with the method's type encoding, hence one form without
  // an argument for viewDidLoad and one with the animated flag for the rest.
  if (code == 1) {
    block = platform::makeBlock([site](Object& self) {
      QVXLog(All, lifecycle,
             "viewDidLoad_BLOCK entered -> hookedClass:%@ hookedSelectorName:%@ viewLifecycle:%i",
             site->hookedClass->name(), site->selectorName, site->code);
      processLifecycleCall(*site, false, self);
      QVXLog(All, lifecycle,
             "viewDidLoad_BLOCK exited -> hookedClass:%@ hookedSelectorName:%@ viewLifecycle:%i",
             site->hookedClass->name(), site->selectorName, site->code);
    });
  } else {
    block = platform::makeBlock([site](Object& self, bool animated) {
      QVXLog(All, lifecycle,
             "otherViews_BLOCK -> entered hookedClass:%@ hookedSelectorName:%@ viewLifecycle:%i",
             site->hookedClass->name(), site->selectorName, site->code);
      processLifecycleCall(*site, animated, self);
      QVXLog(All, lifecycle,
             "otherViews_BLOCK -> exited hookedClass:%@ hookedSelectorName:%@ viewLifecycle:%i",
             site->hookedClass->name(), site->selectorName, site->code);
    });
  }
  return QVXSwapper::swapInstanceMethodWithBlock(Sel::named(selectorName), cls, block,
                                                 templateMethod->typeEncoding(), replacement,
                                                 true);
}

// Tells whether a class comes from outside the app's main bundle, by comparing the path of its
// binary image with the bundle path. The answer is stored on the class object, so the walk is done
// once per class. A null class counts as not belonging to the system.
bool QVXAutoInstrumentation::qvx_classBelongsToSystemFramework(Class* cls) {
  if (cls == nullptr) return false;
  if (auto cached = std::dynamic_pointer_cast<QVXClassAnswer>(
          platform::objc_getAssociatedObject(cls, &kSystemFrameworkKey))) {
    return cached->value;
  }
  const std::string bundlePath = platform::Bundle::main()->bundlePath();
  bool system = false;
  int seen = 0;
  // A class made at run time has no image, so the nearest ancestor with one decides: a run-time
  // subclass of an app class counts as an app class. At most eight classes are examined, and if
  // none has an image the answer stays false.
  for (Class* c = cls; c != nullptr && seen < 8; c = c->superclass(), ++seen) {
    const char* image = platform::class_getImageName(c);
    if (image == nullptr) continue;  // made at run time
    // With the bundle at "/apps/Demo.app", the image "/apps/Demo.app/Demo" shares the prefix and
    // is the app's own, while "/System/Library/x" is not. An image path shorter than the prefix
    // compares unequal and counts as system.
    system = std::string_view(image).substr(0, bundlePath.size()) != bundlePath;
    break;
  }
  auto answer = platform::create<QVXClassAnswer>();
  answer->value = system;
  platform::objc_setAssociatedObject(cls, &kSystemFrameworkKey, answer,
                                     platform::OBJC_ASSOCIATION_RETAIN_NONATOMIC);
  return system;
}

// The common end of the view hooks and the scene observers, so the tracker may receive a scene
// where its method names speak of a controller. A code outside 1 to 5 is ignored.
void QVXAutoInstrumentation::callLifecycleStep(int viewLifecycle, const Id& view,
                                               const Id& lifedata) {
  auto tracker = QVXLifecycleTracker::shared();
  switch (viewLifecycle) {
    case 1:
      tracker->viewDidLoadForController(view, lifedata);
      break;
    case 2:
      tracker->viewWillAppearForController(view, std::nullopt, lifedata);
      break;
    case 3:
      tracker->viewDidAppearForController(view, std::nullopt, lifedata);
      break;
    case 4:
      tracker->viewWillDisappearForController(view, lifedata);
      break;
    case 5:
      tracker->viewDidDisappearForController(view, lifedata);
      break;
    default:
      break;
  }
}

void QVXAutoInstrumentation::viewLifecycleProcess(bool animated, const Id& target,
                                                  Class* hookedClass,
                                                  const std::string& hookedSelectorName,
                                                  int viewLifecycle) {
  // The site exists for this one call, so its cached lookup is not carried over to the next. The
  // target is dereferenced and must not be null.
  LifecycleHookSite site(hookedClass, hookedSelectorName, viewLifecycle);
  processLifecycleCall(site, animated, *target);
}

void QVXAutoInstrumentation::installLocation() {
  const Timing timing("QVXAutoInstrument-installLocation");
  // The class is looked up by name, so nothing is swapped when it is not present in the process. A
  // delegate assigned before this point gets its callbacks hooked only when it is assigned again,
  // because the hooking happens in the setter.
  if (Class* manager = platform::NSClassFromString("CLLocationManager")) {
    QVXSwapper::swapInstanceMethod(QVX_SEL("setDelegate:"), manager,
                                   QVX_SEL("setLocationDelegate_QVX:"),
                                   QVXAutoInstrumentClass::staticClass(), false, false);
  }
  QVXLog(All, general, "QVXAutoInstrument location hook installed");
}

}  // namespace qvx
