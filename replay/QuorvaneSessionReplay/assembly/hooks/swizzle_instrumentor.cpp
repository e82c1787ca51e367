#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"

#include <algorithm>
#include <utility>

#include "platform/runtime/runtime_functions.h"
#include "platform/uikit/ui_controls.h"
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/application_hooks.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {

using platform::Class;
using platform::Sel;

std::string swizzledKeyOf(const Class* cls) {
  return std::string(platform::class_getName(cls)) + "_swizzled";
}

// The standard text form of a list of texts: ["a", "b"].
std::string quotedListText(const std::vector<std::string>& texts) {
  std::string text = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) text += ", ";
    text += "\"" + texts[i] + "\"";
  }
  return text + "]";
}

// The replay triggers each kind's capture produces; a kind with none is never left out by policy.
std::vector<ReplayEventTrigger> linkedTriggers(SRControls kind) {
  using T = ReplayEventTrigger;
  switch (kind) {
    case SRControls::window:
    case SRControls::navigationController:
    case SRControls::tabBar:
      return {T::viewDisplay};
    case SRControls::viewController:
      return {T::viewDisplay, T::deviceOrientationChange};
    case SRControls::datePicker:
      return {T::datePickerChange};
    case SRControls::switch_:
      return {T::switchToggle};
    case SRControls::scrollView:
      return {T::scroll};
    case SRControls::tableView:
      return {T::tableReload};
    case SRControls::alertView:
      return {T::alertOrDialog};
    case SRControls::webView:
      return {T::webViewLoad};
    case SRControls::mapView:
      return {T::mapRegionChange};
    default:
      return {};
  }
}

// One row of the hook table: the class (found by name) and its (original, replacement) pairs.
struct ReplayHookRow {
  SRControls kind;
  const char* className;
  std::vector<std::pair<const char*, const char*>> pairs;
};

// Never destroyed: the replay agent may be started on any thread, also while the process exits.
const std::vector<ReplayHookRow>& replayHookRows() {
  static const auto& rows = *new const std::vector<ReplayHookRow>{
      {SRControls::application, "UIApplication", {{"sendEvent:", "qvSendEvent:"}}},
      {SRControls::window, "UIWindow", {{"makeKeyAndVisible", "qvMakeKeyAndVisible"}}},
      {SRControls::viewController,
       "UIViewController",
       {{"viewDidAppear:", "qvViewDidAppear:"},
        {"viewDidDisappear:", "qvViewDidDisappear:"},
        {"presentViewController:animated:completion:", "qvPresent:animated:completion:"},
        {"dismissViewControllerAnimated:completion:", "qvDismissWithAnimated:completion:"},
        {"viewWillTransitionToSize:withTransitionCoordinator:", "qvViewWillTransitionTo:with:"}}},
      {SRControls::navigationController,
       "UINavigationController",
       {{"initWithCoder:", "qvInitWithCoder:"},
        {"pushViewController:animated:", "qvPushViewController:animated:"},
        {"popViewControllerAnimated:", "qvPopViewControllerWithAnimated:"},
        {"popToViewController:animated:", "qvPopToViewController:animated:"},
        {"popToRootViewControllerAnimated:", "qvPopToRootViewControllerWithAnimated:"}}},
      {SRControls::datePicker,
       "UIDatePicker",
       {{"initWithCoder:", "qvInitWithCoder:"}, {"initWithFrame:", "qvInitWithFrame:"}}},
      {SRControls::switch_,
       "UISwitch",
       {{"initWithCoder:", "qvInitWithCoder:"}, {"initWithFrame:", "qvInitWithFrame:"}}},
      {SRControls::scrollView,
       "UIScrollView",
       {{"initWithCoder:", "qvInitWithCoder:"},
        {"initWithFrame:", "qvInitWithFrame:"},
        {"setDelegate:", "qvSetDelegate:"},
        {"delegate", "qvGetDelegate"}}},
      {SRControls::tableView,
       "UITableView",
       {{"reloadData", "qvReloadData"}, {"layoutSubviews", "qvLayoutSubviews"}}},
      {SRControls::alertView,
       "UIAlertController",
       {{"viewDidAppear:", "qvAlertViewDidAppear:"},
        {"viewDidDisappear:", "qvAlertViewDidDisappear:"}}},
      {SRControls::webView,
       "WKWebView",
       {{"initWithCoder:", "qvInitWithCoder:"},
        {"initWithFrame:configuration:", "qvInitWithFrame:configuration:"},
        {"setNavigationDelegate:", "qvSetNavigationDelegate:"},
        {"navigationDelegate", "qvGetNavigationDelegate"}}},
      {SRControls::tabBar,
       "UITabBarController",
       {{"setSelectedViewController:", "qvSetSelectedViewController:"}}},
      {SRControls::mapView,
       "MKMapView",
       {{"initWithCoder:", "qvInitWithCoder:"},
        {"initWithFrame:", "qvInitWithFrame:"},
        {"setDelegate:", "qvSetDelegate:"},
        {"delegate", "qvGetDelegate"}}},
  };
  return rows;
}

// The two scroll-view pairs whose originals belong to "WKScrollView" (their replacements and
// backups are UIScrollView's).
constexpr std::pair<const char*, const char*> kWKScrollViewPairs[] = {
    {"setDelegate:", "qvSetWkWebViewScrollViewDelegate:"},
    {"delegate", "qvGetWkWebViewScrollViewDelegate"},
};

// A class of the process by name; UIKit's classes that the stand-in makes by name count as present.
Class* replayRowClass(const char* name) {
  if (Class* cls = platform::NSClassFromString(name)) return cls;
  return platform::uikitClassNamed(name);
}

// "WKScrollView", looked up once; null in a process without it.
Class* wkScrollViewClass() {
  static Class* const cls = platform::NSClassFromString("WKScrollView");
  return cls;
}

void installReplayHookRow(const ReplayHookRow& row) {
  Class* cls = replayRowClass(row.className);
  if (cls == nullptr) {
    // A class the process lacks fails its row as a missing method would.
    SRLogger::log(LogCategory::sessionReplay,
                  std::string(row.className) + " class was NOT properly swizzled!!",
                  LogLevel::severe);
    return;
  }
  std::vector<SwizzledMethod> originals;
  std::vector<SwizzledMethod> replacements;
  for (const auto& [original, replacement] : row.pairs) {
    originals.push_back({Sel::named(original), cls});
    replacements.push_back({Sel::named(replacement), cls});
  }
  // Without WebKit the two "WKScrollView" pairs are left out and the others installed, so scroll
  // capture keeps working.
  if (row.kind == SRControls::scrollView && wkScrollViewClass() != nullptr) {
    for (const auto& [original, replacement] : kWKScrollViewPairs) {
      originals.push_back({Sel::named(original), wkScrollViewClass()});
      replacements.push_back({Sel::named(replacement), cls});
    }
  }
  SwizzlingProtocol::swizzleMe(cls, originals, replacements);
}

}  // namespace

// Errors ------------------------------------------------------------------------------------------

std::string errorDescription(const SwizzleInstrumentorError& error) {
  if (error.kind() != SwizzleInstrumentorError::Kind::noBackUpMethodDeclared) {
    return error.errorDescription();
  }
  const auto& p = error.payload();
  return "Fail Swizzling class " + p[0] + ". No bakcUp selector \"" + p[1] +
         "\" found in class \"" + p[2] + "\"";
}

std::string replayBackupSelectorName(const Class* cls, Sel selector) {
  return std::string("backUp_") + platform::class_getName(cls) + "_" + selector.name();
}

// The engine --------------------------------------------------------------------------------------

SwizzleInstrumentor::SwizzleInstrumentor(std::shared_ptr<qvx::MethodExchange> exchange)
    : exchange_(std::move(exchange)),
      face_{&replayBackupSelectorName,
            [](Sel original, const std::string& backupName) {
              SRLogger::log(LogCategory::tracking,
                            "Swizzling " + original.name() +
                                ". The original implementation will be in " + backupName,
                            LogLevel::all);
            },
            [](Sel original) {
              SRLogger::log(LogCategory::tracking, "UNSwizzling " + original.name(),
                            LogLevel::all);
            }} {}

bool SwizzleInstrumentor::isClassSwizzled(const std::string& key) const {
  std::lock_guard guard(setLock_);
  return classesSwizzled_.count(key) != 0;
}

void SwizzleInstrumentor::markClassAsSwizzled(const std::string& key) {
  std::lock_guard guard(setLock_);
  classesSwizzled_.insert(key);
}

std::set<std::string> SwizzleInstrumentor::classesSwizzled() const {
  std::lock_guard guard(setLock_);
  return classesSwizzled_;
}

void SwizzleInstrumentor::swizzle(const std::vector<SwizzledMethod>& selectors,
                                  const std::vector<SwizzledMethod>& with) {
  exchange_->installAll(selectors, with, face_);
}

void SwizzleInstrumentor::unswizzle(const std::vector<SwizzledMethod>& selectors,
                                    const std::vector<SwizzledMethod>& from) {
  exchange_->restoreAll(selectors, from, face_);
}

void SwizzlingProtocol::swizzleMe(Class* cls, const std::vector<SwizzledMethod>& selectors,
                                  const std::vector<SwizzledMethod>& with) {
  const auto engine = Assembly::shared().swizzleInstrumentor();
  // One lock for every engine of the process: the agent's engines may exchange the same
  // selectors on other threads at the same time.
  std::lock_guard exchanging(engine->exchangeLock());
  const std::string key = swizzledKeyOf(cls);
  if (engine->isClassSwizzled(key)) return;
  SRLogger::log(LogCategory::tracking, "Swizzling " + qvx::exchangeTypeName(cls) + " class",
                LogLevel::all);
  try {
    engine->swizzle(selectors, with);
  } catch (...) {  // the error itself is not logged
    SRLogger::log(LogCategory::sessionReplay,
                  qvx::exchangeTypeName(cls) + " class was NOT properly swizzled!!",
                  LogLevel::severe);
    return;
  }
  engine->markClassAsSwizzled(key);
}

// instrument(excluding:) --------------------------------------------------------------------------

std::vector<SRControls> hookedControls(const std::set<SRControls>& excluding,
                                       std::vector<SRControls>* dropped) {
  std::vector<SRControls> kept;
  for (SRControls kind : kAllSRControls) {
    if (excluding.count(kind) != 0) continue;
    const auto triggers = linkedTriggers(kind);
    const bool everyTriggerDenied =
        !triggers.empty() && std::all_of(triggers.begin(), triggers.end(), [](auto trigger) {
          return Assembly::shared().replayEventTriggerGate()->decision(trigger) ==
                 ReplayEventTriggerDecision::deny;
        });
    if (everyTriggerDenied) {
      if (dropped) dropped->push_back(kind);
    } else {
      kept.push_back(kind);
    }
  }
  return kept;
}

void SwizzleInstrumentor::instrument(const std::set<SRControls>& excluding) {
  addReplayHookMethods();
  SRLogger::log(LogCategory::sessionReplay,
                "### Quorvane Mobile Session Replay Agent (iOS) " +
                    Assembly::shared().sessionReplayFlagsProvider().getReplayAgentVersionString() +
                    " ###",
                LogLevel::all, /*force=*/true);
  std::vector<SRControls> dropped;
  const auto kept = hookedControls(excluding, &dropped);
  std::vector<std::string> names;
  for (SRControls kind : excluding) names.emplace_back(rawValue(kind));
  for (SRControls kind : dropped) names.emplace_back(rawValue(kind));
  if (!names.empty()) {
    SRLogger::log(LogCategory::tracking,
                  "Excluded controls from Swizzling " + quotedListText(names), LogLevel::all);
  }
  for (SRControls kind : kept) {
    const auto& rows = replayHookRows();
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [kind](const ReplayHookRow& r) { return r.kind == kind; });
    if (row != rows.end()) installReplayHookRow(*row);
  }
}

}  // namespace qvx::replay
