/*
 * Converts navigation callbacks between view controllers into view starts and stops on the view
 * context. The navigation callbacks start no view themselves: they store a pending entry per
 * controller, and that controller's next did-appear or did-disappear takes the entry out and
 * decides which view ends and which begins. start() installs the hooks and queues a main-thread
 * task that opens a view for the controller already on screen; stop() removes the hooks.
 * startView() and stopView() are tied together by currentOwner_, which lets a stop recognise that
 * a newer view has taken over.
 */
#include "agent/ios-core/Context/view_controller_lifecycle_tracker.h"

#include <algorithm>
#include <utility>

#include "agent/ios-core/Context/view_controller_unwrapping.h"
#include "platform/uikit/ui_application.h"
#include "platform/uikit/ui_scene.h"

namespace qvx {

using platform::UIViewController;
using Meta = ViewControllerMetadata;
using Kind = ViewControllerLifeCycleTracker::Navigation::Kind;

// Root controller -----------------------------------------------------------------------------------

std::shared_ptr<RootViewControllerProvider> RootViewControllerProvider::sharedApplication() {
  auto provider = std::make_shared<RootViewControllerProvider>();
  provider->rootWindowProvider = []() -> std::optional<std::shared_ptr<platform::UIWindow>> {
    const platform::Id delegate = platform::UIApplication::sharedApplication()->delegate();
    if (!delegate || !delegate->respondsToSelector(QVX_SEL("window"))) return std::nullopt;
    // A nil answer or an object of another class becomes an empty pointer here, which the caller
    // handles like nullopt.
    return std::dynamic_pointer_cast<platform::UIWindow>(
        delegate->send<platform::Id>(QVX_SEL("window")));
  };
  provider->sceneProvider = [] {
    return platform::UIApplication::sharedApplication()->connectedScenes();
  };
  return provider;
}

std::shared_ptr<UIViewController> RootViewControllerProvider::keyWindowRootViewController() {
  if (rootWindowProvider) {
    // An empty window counts as no answer, so a scene-based app whose delegate declares `window`
    // still finds its initial view.
    if (const auto window = rootWindowProvider(); window && *window) {
      // A delegate window ends the search even when it has no root controller, so the scenes are
      // not consulted in that case.
      return (*window)->rootViewController();
    }
  }
  if (!sceneProvider) return nullptr;
  for (const platform::Id& scene : sceneProvider()) {
    const auto windowScene = std::dynamic_pointer_cast<platform::UIWindowScene>(scene);
    if (!windowScene) continue;
    for (const auto& window : windowScene->windows()) {
      if (window->isKeyWindow()) return window->rootViewController();
    }
    // The first window scene decides. With scene A lacking a key window and scene B having one,
    // the result is null.
    return nullptr;
  }
  return nullptr;
}

// Tracker ---------------------------------------------------------------------------------------------

ViewControllerLifeCycleTracker::ViewControllerLifeCycleTracker(Collaborators collaborators)
    : c_(std::move(collaborators)),
      viewContextControl_(std::dynamic_pointer_cast<ViewContext>(c_.viewContext)) {
  // A supplied swizzler is kept, so the method-exchange engine is touched only when the caller
  // passed none.
  if (!c_.swizzler) {
    c_.swizzler = [](const HookTable& table, bool install) {
      if (install) {
        SwizzlingProtocol::swizzleMe(table.cls, table.originals, table.twins);
      } else {
        SwizzlingProtocol::unswizzleMe(table.cls, table.originals, table.twins);
      }
    };
  }
}

void ViewControllerLifeCycleTracker::info(const std::string& message) {
  c_.logger->info(LogCategory::lifecycle, __FILE__, __LINE__, message);
}

void ViewControllerLifeCycleTracker::start() {
  if (started_) return;
  started_ = true;
  info("Starting view context auto instrumentation");
  // The aggregator runs before the hooks go in, so an event from a freshly installed hook finds it
  // started.
  c_.eventAggregator->start();
  swizzle(true);
  // The queued task holds the tracker weakly, so it does not prolong its life. This needs a
  // tracker owned by a shared_ptr; otherwise the weak pointer is empty and the initial view is
  // skipped.
  std::weak_ptr<ViewControllerLifeCycleTracker> weak = weak_from_this();
  c_.mainDispatching->async([weak] {
    if (auto tracker = weak.lock()) tracker->instrumentInitialViewControllerIfNeeded();
  });
}

void ViewControllerLifeCycleTracker::stop() {
  // Clearing the flag lets a later start() install the hooks again.
  started_ = false;
  info("Stopping view context auto instrumentation");
  c_.eventAggregator->stop();
  swizzle(false);
}

void ViewControllerLifeCycleTracker::swizzle(bool install) {
  for (const HookTable* table : viewControllerHookTables()) c_.swizzler(*table, install);
}

void ViewControllerLifeCycleTracker::instrumentInitialViewControllerIfNeeded() {
  // A view may have begun before this queued task runs; it is kept rather than replaced by the
  // root's.
  if (c_.viewContext->getCurrentContext()) return;
  const auto root = c_.rootViewControllerProvider->keyWindowRootViewController();
  if (!root) return;
  const auto vc = unwrapViewController(root, true, c_.logger);
  // startView() does not test for system controllers, so the test has to happen here.
  if (!vc || isSystemViewController(vc)) return;
  startView(Meta::of(vc));
}

bool ViewControllerLifeCycleTracker::isExcluded(const Meta& metadata, const char* what) {
  const auto& excluded = c_.excludedLifeCycleClasses;
  // The match is on the whole type name, so excluding a class leaves its subclasses tracked.
  if (std::find(excluded.begin(), excluded.end(), metadata.name) == excluded.end()) return false;
  info(std::string("Skipping ") + what + " of view context due to ignored class " + metadata.name);
  return true;
}

void ViewControllerLifeCycleTracker::startView(const Meta& metadata) {
  // The configuration is asked first, so no skip message is logged while it is off. An early
  // return leaves currentOwner_ alone: if excluded B is pushed over A, A stays the owner and its
  // did-disappear can still stop its view.
  if (!c_.gen3EnabledProvider->gen3Enabled() || isExcluded(metadata, "start")) return;
  c_.viewContext->startViewInternally(std::nullopt, metadata.name);
  currentOwner_ = metadata.controller;
}

// A late did-disappear of a controller whose view is no longer the tracker's current one (the old
// top of a push whose did-disappear comes after the new top's did-appear) leaves the view of the
// controller now on screen alone.
void ViewControllerLifeCycleTracker::stopView(const Meta& metadata) {
  if (!c_.gen3EnabledProvider->gen3Enabled() || isExcluded(metadata, "stop")) return;
  // An empty or dead owner does not block the stop, so a view whose controller has already been
  // destroyed can still be ended.
  const auto owner = currentOwner_.lock();
  if (owner && owner != metadata.controller.lock()) return;
  currentOwner_.reset();
  // The pointer is null when the supplied context is not a ViewContext; the owner is then
  // forgotten without a stop call.
  if (viewContextControl_) viewContextControl_->stopView();
}

// Pending navigations are keyed by the controllers' hashes, which are addresses: each entry keeps
// its controller weakly, and an entry whose controller is gone, or is another object with the same
// hash, counts as absent. Dead entries are swept at every write.
void ViewControllerLifeCycleTracker::record(const Meta& key, Navigation navigation) {
  std::erase_if(pendingNavigations_, [](const auto& entry) {
    return entry.second.controller.expired();
  });
  // A newer navigation replaces one still pending for the same controller, so the next appearance
  // event acts on the latest.
  pendingNavigations_.insert_or_assign(key.identifier,
                                       Pending{key.controller, std::move(navigation)});
}

auto ViewControllerLifeCycleTracker::live(const Meta& metadata)
    -> std::unordered_map<std::int64_t, Pending>::iterator {
  const auto found = pendingNavigations_.find(metadata.identifier);
  if (found == pendingNavigations_.end()) return found;
  // Holding the locked pointer during the comparison keeps the object alive, so its address cannot
  // be reused meanwhile.
  const auto owner = found->second.controller.lock();
  if (!owner || owner != metadata.controller.lock()) {
    pendingNavigations_.erase(found);
    return pendingNavigations_.end();
  }
  return found;
}

std::optional<ViewControllerLifeCycleTracker::Navigation> ViewControllerLifeCycleTracker::take(
    const Meta& metadata) {
  const auto found = live(metadata);
  if (found == pendingNavigations_.end()) return std::nullopt;
  // The navigation is moved out before the erase destroys its entry. One entry serves one event: a
  // repeated did-appear without a new navigation finds nothing and is ignored.
  Navigation navigation = std::move(found->second.navigation);
  pendingNavigations_.erase(found);
  return navigation;
}

std::size_t ViewControllerLifeCycleTracker::pendingNavigationCount() {
  // Dead entries can stay in the map until the next write, so its size could be too high.
  return static_cast<std::size_t>(std::count_if(
      pendingNavigations_.begin(), pendingNavigations_.end(),
      [](const auto& entry) { return !entry.second.controller.expired(); }));
}

void ViewControllerLifeCycleTracker::present(const Meta& p, const Meta& q, bool animated) {
  // Keyed by the presented controller alone; its appearance handles both views, and the presenting
  // one gets no entry from this call.
  record(p, {Kind::present, p, q, animated});
}

void ViewControllerLifeCycleTracker::dismiss(const Meta& f, const Meta& t, bool animated) {
  // Keyed by the controller that leaves, because its did-disappear completes the dismissal.
  record(f, {Kind::dismiss, f, t, animated});
}

void ViewControllerLifeCycleTracker::push(const Meta& p, const std::optional<Meta>& q,
                                          bool animated) {
  // Both controllers get an entry, since each reacts to its own event. The second field stays
  // empty because the push case works from the event's controller alone.
  record(p, {Kind::push, p, std::nullopt, animated});
  if (q) record(*q, {Kind::push, p, std::nullopt, animated});
}

void ViewControllerLifeCycleTracker::pop(const Meta& f, const Meta& t, bool animated) {
  record(f, {Kind::pop, f, t, animated});
  record(t, {Kind::pop, f, t, animated});
}

void ViewControllerLifeCycleTracker::didSelect(const Meta& s, const std::optional<Meta>& r) {
  record(s, {Kind::didSelect, s, r, false});
}

void ViewControllerLifeCycleTracker::showDetailViewController(const Meta& s,
                                                              const std::optional<Meta>& r) {
  record(s, {Kind::didShowDetail, s, r, false});
}

void ViewControllerLifeCycleTracker::viewWillAppear(const Meta& m) {
  // Looks without taking, because the did-appear that follows still needs the entry.
  if (live(m) != pendingNavigations_.end()) {
    c_.significantEventListener->didTrigger(SignificantEvent::navigation);
  }
}

void ViewControllerLifeCycleTracker::didAppear(const Meta& m) { viewControllerEventReceived(m, true); }

void ViewControllerLifeCycleTracker::didDisappear(const Meta& m) {
  viewControllerEventReceived(m, false);
}

// The entry is consumed even where its kind has no action for this event, such as a did-appear
// during a dismissal.
void ViewControllerLifeCycleTracker::viewControllerEventReceived(const Meta& m, bool appeared) {
  const auto navigation = take(m);
  if (!navigation) return;
  switch (navigation->kind) {
    case Kind::push:
    case Kind::pop:
      // When B is pushed over A, either order ends with B current: if A disappears first, A stops
      // and B then starts; if B appears first, B becomes the owner and A's late stop is ignored.
      appeared ? startView(m) : stopView(m);
      return;
    case Kind::present:
      if (appeared) {
        // The stop must come first. After startView(m) the owner would be m, and stopping the
        // presenting controller would be ignored. present() always fills second, so the
        // dereference holds.
        stopView(*navigation->second);
        startView(m);
      } else {
        stopView(m);
      }
      return;
    case Kind::dismiss:
      if (!appeared) {
        stopView(navigation->first);
        // The revealed controller's view starts here, without waiting for an appearance event of
        // its own. dismiss() always fills second.
        startView(*navigation->second);
      }
      return;
    case Kind::didSelect:
      if (appeared) {
        // There may be no previous selection, in which case the new view starts without a stop.
        if (navigation->second) stopView(*navigation->second);
        startView(m);
      } else {
        stopView(m);
      }
      return;
    case Kind::didShowDetail:
      // A did-disappear uses up the entry and changes no view.
      if (appeared) {
        if (navigation->second) stopView(*navigation->second);
        startView(m);
      }
      return;
  }
}

}  // namespace qvx
