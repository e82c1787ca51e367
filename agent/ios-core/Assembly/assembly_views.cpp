// Views: the view context, the publishers of the view-controller hooks, their aggregator and the
// lifecycle tracker.
#include <utility>

#include "agent/ios-core/Assembly/assembly.h"
#include "agent/ios-core/Assembly/singleton_scope_container.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Context/swizzling_event_subscriber_aggregator.h"
#include "agent/ios-core/Context/view_context_service.h"
#include "agent/ios-core/Context/view_controller_lifecycle_tracker.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Events/event_publisher.h"
#include "agent/ios-core/Events/event_scheduler.h"
#include "agent/ios-core/NewUser/proxy_new_session_started.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "agent/ios-core/UserSessions/user_session_managing.h"

namespace qvx {

namespace {

// The publishers share this label, although each one asks for a serial dispatching of its own. The
// label alone therefore does not tell which publisher a queue belongs to.
constexpr const char* kPublisherQueueLabel = "com.quorvane.publisher.queue";

// The event type is part of the registry key, so each event type has its own publisher entry. Code
// that publishes and code that subscribes meet by asking for the same type.
template <class Event>
std::shared_ptr<EventPublisher<Event>> publisher() {
  return SingletonScopeContainer::getOrRegister<EventPublisher<Event>>([] {
    return std::make_shared<EventPublisher<Event>>(Dispatching::serial(kPublisherQueueLabel));
  });
}

}  // namespace

// Creating the view context also creates the services it needs, among them the user session
// manager, and subscribes the context to new sessions. The order in which accessors are first
// called thus decides the order of the listeners.
std::shared_ptr<ViewContextInternalProtocol> Assembly::viewContextInternal() {
  return SingletonScopeContainer::getOrRegister<ViewContextInternalProtocol>(
      [this]() -> std::shared_ptr<ViewContextInternalProtocol> {
        ViewContextService::Collaborators c;
        c.viewContextChangeListener = proxyViewContextChangeListener();
        c.logger = getLogger();
        // The minimum duration is read from the properties once, when the service is made.
        c.viewContextMinDurationMilliseconds =
            getPropertyManager()->getIntProperty("QVXViewContextMinDurationMilliseconds");
        c.timeline = getTimeline();
        c.eventScheduler = eventScheduler();
        c.privacyManager = dataPrivacyManagerInternal();
        c.proxySignificantEvent = proxySignificantEvent();
        // Whether views are instrumented automatically is worked out here from the configured
        // flavor and handed over as a result, so the service itself does not look at the flavor.
        c.shouldAutoInstrumentViewContext =
            ViewContextService::autoInstrumentsFlavor(getPropertyManager()->filteredFlavor());
        c.userSessionManager = userSessionManager();
        auto made = ViewContextService::make(std::move(c));
        // The third listener of new sessions, after the communication manager and the crash
        // enrichment updater.
        getProxyNewSessionStarted()->addListener(made);
        return made;
      });
}

// A second registry key for the object behind viewContextInternal, not a second context. The cast
// shares ownership with the internal entry and would yield null if that object did not also
// implement ViewContext.
std::shared_ptr<ViewContext> Assembly::getViewContext() {
  return SingletonScopeContainer::getOrRegister<ViewContext>(
      [this]() -> std::shared_ptr<ViewContext> {
        return std::dynamic_pointer_cast<ViewContext>(viewContextInternal());
      });
}

// This accessor and the three after it only choose the event type; the helper above does the
// lookup. The aggregator calls the same accessors, so it subscribes to the very publishers that
// other callers receive.
std::shared_ptr<EventPublisher<UIViewControllerLifeCycleEvent>>
Assembly::uiViewControllerSwizzlingEventPublisher() {
  return publisher<UIViewControllerLifeCycleEvent>();
}

std::shared_ptr<EventPublisher<UINavigationControllerEvent>>
Assembly::uiNavigationControllerEventPublisher() {
  return publisher<UINavigationControllerEvent>();
}

std::shared_ptr<EventPublisher<UITabBarControllerEvent>> Assembly::uiTabBarControllerEventPublisher() {
  return publisher<UITabBarControllerEvent>();
}

std::shared_ptr<EventPublisher<UISplitViewControllerEvent>>
Assembly::uiSplitViewControllerEventPublisher() {
  return publisher<UISplitViewControllerEvent>();
}

// Collects the four publishers into one subscriber. It is made without a delegate; the accessor of
// the lifecycle tracker sets that, so events have no tracker to go to until the tracker has been
// requested.
std::shared_ptr<SwizzlingEventSubscriberAggregator> Assembly::eventAggregator() {
  return SingletonScopeContainer::getOrRegister<SwizzlingEventSubscriberAggregator>([this] {
    SwizzlingEventSubscriberAggregator::Publishers p;
    p.viewController = uiViewControllerSwizzlingEventPublisher();
    p.navigationController = uiNavigationControllerEventPublisher();
    p.tabbarController = uiTabBarControllerEventPublisher();
    p.splitViewController = uiSplitViewControllerEventPublisher();
    return std::make_shared<SwizzlingEventSubscriberAggregator>(std::move(p), getLogger());
  });
}

std::shared_ptr<RootViewControllerProviding> Assembly::rootWindowProvider() {
  return SingletonScopeContainer::getOrRegister<RootViewControllerProviding>(
      []() -> std::shared_ptr<RootViewControllerProviding> {
        return RootViewControllerProvider::sharedApplication();
      });
}

// Asking for the tracker pulls in the view context, the aggregator and, through it, the four
// publishers. This one call therefore sets up the whole path from publisher through aggregator to
// tracker.
std::shared_ptr<ViewControllerLifeCycleTrackerProtocol> Assembly::getViewControllerLifeCycleTracker() {
  return SingletonScopeContainer::getOrRegister<ViewControllerLifeCycleTrackerProtocol>(
      [this]() -> std::shared_ptr<ViewControllerLifeCycleTrackerProtocol> {
        ViewControllerLifeCycleTracker::Collaborators c;
        c.viewContext = viewContextInternal();
        c.logger = getLogger();
        // The configuration manager itself is passed, not a flag read from it.
        c.gen3EnabledProvider = getConfigManager();
        c.significantEventListener = proxySignificantEvent();
        c.eventAggregator = eventAggregator();
        // Wraps the platform's main queue, because view controllers may only be touched on the
        // main thread.
        c.mainDispatching = std::make_shared<Dispatching>(platform::DispatchQueue::main());
        c.rootViewControllerProvider = rootWindowProvider();
        // The list of excluded classes is read once, at creation.
        c.excludedLifeCycleClasses =
            getPropertyManager()->getStringArrayProperty("QVXExcludedLifecycleClasses");
        auto tracker = std::make_shared<ViewControllerLifeCycleTracker>(std::move(c));
        // Tracker and aggregator refer to each other, so one link has to be closed afterwards: the
        // tracker receives the aggregator when it is made, and the aggregator receives the tracker
        // here. The registry is asked again because the collaborators have been moved away.
        eventAggregator()->setDelegate(tracker);
        return tracker;
      });
}

}  // namespace qvx
