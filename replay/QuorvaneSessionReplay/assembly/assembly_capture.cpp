/*
 * Builds the objects that watch the app's UI and turn what they see into replay captures, and
 * connects them to one another. A shared accessor hands its matching make method to
 * SingletonScopeContainer, so construction and subscription happen in the maker, when the object
 * is first needed. Hooks and notifications feed the proxy fan-outs, the observers and logics
 * listen there, and the logics come mostly from the one TrackersFactory. Makers call accessors of
 * other types, so asking for one object can build a whole chain. That chain must not lead back to
 * the type being made. Per-view logics bypass the container and are new on each call.
 */
#include "replay/QuorvaneSessionReplay/assembly/assembly.h"

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/keyboard_notifications.h"
#include "platform/foundation/system/notification_center.h"
#include "platform/runtime/notification_observing.h"
#include "replay/QuorvaneSessionReplay/assembly/hooks/swizzle_instrumentor.h"
#include "replay/QuorvaneSessionReplay/assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/capture/alert_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/ca_layer_settle_debouncer.h"
#include "replay/QuorvaneSessionReplay/capture/cross_platform_lifecycle_logic.h"
#include "replay/QuorvaneSessionReplay/capture/current_trackable_input_data_source.h"
#include "replay/QuorvaneSessionReplay/capture/custom_logic.h"
#include "replay/QuorvaneSessionReplay/capture/display_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/generic_logic.h"
#include "replay/QuorvaneSessionReplay/capture/keyboard_event_logic.h"
#include "replay/QuorvaneSessionReplay/capture/lifecycle_logic.h"
#include "replay/QuorvaneSessionReplay/capture/notification_observers.h"
#include "replay/QuorvaneSessionReplay/capture/observers.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_configuration_changes.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_date_picker_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_delegate.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_gesture_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_interface_orientation_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_lifecycle_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_navigation_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_on_view_change_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_start_session_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_tab_bar_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"
#include "replay/QuorvaneSessionReplay/capture/resolution_logic.h"
#include "replay/QuorvaneSessionReplay/capture/start_session_logic.h"
#include "replay/QuorvaneSessionReplay/capture/swiftui_table_reload_logic.h"
#include "replay/QuorvaneSessionReplay/capture/switch_view_logic.h"
#include "replay/QuorvaneSessionReplay/capture/table_reload_logic.h"
#include "replay/QuorvaneSessionReplay/capture/trackers_factory.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/capture/view_controller_tracker.h"
#include "replay/QuorvaneSessionReplay/capture/web_view_logic.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/validation_rules.h"
#include "replay/QuorvaneSessionReplay/screenshots/validator.h"
#include "replay/QuorvaneSessionReplay/upload/flow/scheduler.h"
#include "replay/QuorvaneSessionReplay/vocabulary/configuration/session_replay_flags_provider.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/metrics/sr_screenshot_metrics_accumulator.h"
#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"

// The registrations of the capture.
//
//   ReplayEventTriggerGate         whether a trigger may capture now (cross-platform policy)
//   TrackersFactory                makes the capture logics
//   ApplicationLifecycleObserver, GestureObserver, DatePickerObserver, OnViewChangeObserver,
//   OnListViewChangeObserver, InputObserver, KeyboardObserver, DeviceOrientationObserver
//                                  the fan-out and notification observers
//   DisplayViewLogic, AlertViewLogic, SwitchViewLogic, KeyboardEventLogic, LifecycleLogic,
//   CustomLogic, StartSessionLogic, CrossPlatformLifecycleLogic, TableReloadLogic,
//   WebViewLogic, GenericLogic, ResolutionLogic, SwiftUITableReloadLogic
//                                  the capture logics (shared or made per view)
//   CALayerSettleDebouncer         waits for the layers to settle
//   SwizzleInstrumentor            installs the replay's hooks
//   ProxyGestureEvents, ProxyDatePickerEvents, ProxyOnViewChangeEvents, ProxyLifecycleEvents,
//   ProxyViewControllerEvents, ProxyNavigationControllerEvents, ProxyTabBarControllerEvents,
//   ProxyInterfaceOrientationEvents
//                                  the fan-outs the hooks post to
//   CurrentTrackableInputDataSource, ViewControllerTracker
//                                  the input being edited; the view controllers shown

namespace qvx::replay {

// The gate is shared because the trackers factory, the web view logics and the resolution logic
// all receive it, so whatever it remembers about earlier triggers applies across them.
std::shared_ptr<ReplayEventTriggerGate> Assembly::replayEventTriggerGate() {
  return SingletonScopeContainer::getOrRegister<ReplayEventTriggerGate>(
      [this] { return makeReplayEventTriggerGate(); });
}

std::shared_ptr<ReplayEventTriggerGate> Assembly::makeReplayEventTriggerGate() {
  // The provider is a value, so the lambda below keeps its own copy and doesn't depend on this
  // local or on the assembly staying alive.
  const SessionReplayFlagsProvider flags = sessionReplayFlagsProvider();
  // The gate gets functions where plain values might be expected. The flavor is read again
  // whenever the gate calls the first one, so it isn't frozen at construction. The second defers a
  // block to the main queue and returns at once, so the block runs after the caller has moved on,
  // even if the caller is on the main thread. The third supplies seconds since 1970 from the
  // agent's clock and not the device's; its capture holds the agent port, fetched once here.
  return std::make_shared<ReplayEventTriggerGate>(
      [flags] { return flags.filteredFlavor(); },
      [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); },
      [agent = agentPort()] { return agent->agentTime().timeIntervalSince1970(); },
      std::make_shared<const ReplayEventTriggerPolicyProvider>());
}

std::shared_ptr<TrackersFactory> Assembly::trackersFactory() {
  return SingletonScopeContainer::getOrRegister<TrackersFactory>(
      [this] { return makeTrackersFactory(); });
}

// Gathers what the capture logics have in common, so that logics made by this factory work from
// the same session, input, view controller tracker, event tracker, gate and metrics. The accessors
// are called one by one into locals because C++ leaves the evaluation order of function arguments
// open, and these calls can create and subscribe objects.
std::shared_ptr<TrackersFactory> Assembly::makeTrackersFactory() {
  auto currentSession = currentSessionDataSource();
  auto currentInput = currentTrackableInputDataSource();
  // Despite the make prefix this returns the shared ViewControllerTracker. Building the factory
  // therefore also creates that tracker, if need be, and subscribes it to the view controller,
  // navigation and tab bar fan-outs.
  auto currentViewController = makeViewControllerTracker();
  // The not-masked validator, and a parent rule over a copy of it.
  auto notMasked = makeNotMaskedValidator();
  // Two rules go into this validator: the not-masked check for the view itself, and the parent
  // rule, which is given the copied check together with NonTransparentValidationRule. The copy
  // keeps the parent rule from holding the same validator object that sits beside it in the list.
  auto notMaskedValidator =
      std::make_shared<Validator>(std::vector<std::shared_ptr<ValidationProtocol>>{
          notMasked, std::make_shared<ParentViewScreenshotableRule>(
                         notMasked->copy(), std::make_shared<NonTransparentValidationRule>())});
  auto tracker = eventTracker();
  auto gate = replayEventTriggerGate();
  auto metrics = srScreenshotMetricsAccumulator();
  return std::make_shared<TrackersFactoryImp>(
      std::move(currentSession), std::move(currentInput), std::move(currentViewController),
      std::move(notMaskedValidator), std::move(tracker), std::move(gate), std::move(metrics));
}

// Observers.

std::shared_ptr<ApplicationLifecycleObserver> Assembly::applicationLifecycleObserver() {
  return SingletonScopeContainer::getOrRegister<ApplicationLifecycleObserver>(
      [this] { return makeApplicationLifecycleObserver(); });
}

// The observer is given both the lifecycle fan-out and the upload scheduler, so app state changes
// can reach the capture side and the upload side through one object. No addListener call is needed
// here, since the observer is a source for the fan-out and not one of its listeners.
std::shared_ptr<ApplicationLifecycleObserver> Assembly::makeApplicationLifecycleObserver() {
  auto lifecycleEvents = proxyLifecycleEvents();
  auto uploadScheduler = scheduler();
  // Its initialiser registers it with the default notification centre.
  return ApplicationLifecycleObserver::make(std::move(lifecycleEvents), std::move(uploadScheduler));
}

std::shared_ptr<GestureObserver> Assembly::gestureObserver() {
  return SingletonScopeContainer::getOrRegister<GestureObserver>(
      [this] { return makeGestureObserver(); });
}

std::shared_ptr<GestureObserver> Assembly::makeGestureObserver() {
  auto factory = trackersFactory();
  auto currentSession = currentSessionDataSource();
  // Keys are weak and values strong: the table keeps a logic alive while its entry lasts but
  // doesn't keep the key object alive. A value that strongly held its own key would defeat this,
  // because the key could then never be released.
  auto gestureLogics = platform::NSMapTable::mapTableWithKeyOptions(
      platform::NSPointerFunctionsWeakMemory, platform::NSPointerFunctionsStrongMemory);
  auto observer = std::make_shared<GestureObserver>(std::move(factory), std::move(currentSession),
                                                    std::move(gestureLogics));
  // Subscribing is the last step, so the observer already has its factory, session source and
  // table when the first gesture arrives.
  proxyGestureEvents()->addListener(observer);
  return observer;
}

std::shared_ptr<DatePickerObserver> Assembly::datePickerObserver() {
  return SingletonScopeContainer::getOrRegister<DatePickerObserver>(
      [this] { return makeDatePickerObserver(); });
}

// Subscribes in the maker, so the first datePickerObserver() call is what connects date picker
// events to capture. Calling this maker directly would add a second listener to the same fan-out.
std::shared_ptr<DatePickerObserver> Assembly::makeDatePickerObserver() {
  auto observer = std::make_shared<DatePickerObserver>(trackersFactory());
  proxyDatePickerEvents()->addListener(observer);
  return observer;
}

std::shared_ptr<OnViewChangeObserver> Assembly::onViewChangeObserver() {
  return SingletonScopeContainer::getOrRegister<OnViewChangeObserver>(
      [this] { return makeOnViewChangeObserver(); });
}

// This observer sits between the agent and the fan-out: it is built around
// proxyOnViewChangeEvents() and registered with the agent port as a view change listener. It must
// not also be added to that fan-out as a listener, or it would be fed by its own output.
std::shared_ptr<OnViewChangeObserver> Assembly::makeOnViewChangeObserver() {
  auto observer = OnViewChangeObserver::make(proxyOnViewChangeEvents());
  agentPort()->addViewChangeListener(observer);
  return observer;
}

std::shared_ptr<OnListViewChangeObserver> Assembly::onListViewChangeObserver() {
  return SingletonScopeContainer::getOrRegister<OnListViewChangeObserver>(
      [this] { return makeOnListViewChangeObserver(); });
}

// Listens on the fan-out that OnViewChangeObserver is built around, and doesn't create that
// observer itself. For the agent's view changes to come through that route, onViewChangeObserver()
// has to be called as well. The SwiftUI reload logic is made for this observer alone and isn't
// kept in the container.
std::shared_ptr<OnListViewChangeObserver> Assembly::makeOnListViewChangeObserver() {
  auto observer = std::make_shared<OnListViewChangeObserver>(makeSwiftUITableReloadLogic());
  proxyOnViewChangeEvents()->addListener(observer);
  return observer;
}

std::shared_ptr<InputObserver> Assembly::inputObserver() {
  return SingletonScopeContainer::getOrRegister<InputObserver>(
      [this] { return makeInputObserver(); });
}

// The input data source passed here is the same instance the trackers factory holds, which lets
// the logics see the input this observer deals with.
std::shared_ptr<InputObserver> Assembly::makeInputObserver() {
  auto factory = trackersFactory();
  auto currentInput = currentTrackableInputDataSource();
  auto observer = std::make_shared<InputObserver>(std::move(factory), std::move(currentInput));
  // Observation starts once the observer is fully built and owned by a shared_ptr. Callers of
  // inputObserver() get it already running and need not start it themselves.
  observer->startObserving();
  return observer;
}

std::shared_ptr<KeyboardObserver> Assembly::keyboardObserver() {
  return SingletonScopeContainer::getOrRegister<KeyboardObserver>(
      [this] { return makeKeyboardObserver(); });
}

// Both keyboard notifications lead to one observer, which is built on the shared
// KeyboardEventLogic. UIKit posts the DidShow and DidHide pair after the keyboard has appeared or
// gone, unlike the WillShow and WillHide pair, so the handlers run with the keyboard change
// already made. The selector strings must match what KeyboardObserver answers to.
std::shared_ptr<KeyboardObserver> Assembly::makeKeyboardObserver() {
  auto observer = KeyboardObserver::make(keyboardEventLogic());
  auto& center = platform::NotificationCenter::defaultCenter();
  platform::addObserver(center, observer, QVX_SEL("keyboardDidAppearWithNotification:"),
                        platform::UIKeyboardDidShowNotification);
  platform::addObserver(center, observer, QVX_SEL("keyboardDidDisappearWithNotification:"),
                        platform::UIKeyboardDidHideNotification);
  return observer;
}

std::shared_ptr<DeviceOrientationObserver> Assembly::deviceOrientationObserver() {
  return SingletonScopeContainer::getOrRegister<DeviceOrientationObserver>(
      [this] { return makeDeviceOrientationObserver(); });
}

// Creates the observer without subscribing it. The subscription is made in
// makeProxyInterfaceOrientationEvents(), so asking for this observer alone doesn't connect it to
// orientation events. Its ResolutionLogic is chosen once, here: a test maker set after the shared
// observer exists has no effect on it.
std::shared_ptr<DeviceOrientationObserver> Assembly::makeDeviceOrientationObserver() {
  return std::make_shared<DeviceOrientationObserver>(makeResolutionLogic());
}

// Capture logics.

std::shared_ptr<DisplayViewLogic> Assembly::displayViewLogic() {
  return SingletonScopeContainer::getOrRegister<DisplayViewLogic>(
      [this] { return makeDisplayViewLogic(); });
}

// One logic listens to three fan-outs, because a new screen can come from a plain view controller,
// a navigation controller or a tab bar controller. Getting the factory first also builds the
// ViewControllerTracker, so on each of the three the tracker is added before this logic. For
// example, the tab bar fan-out is given the tracker, then the display logic.
std::shared_ptr<DisplayViewLogic> Assembly::makeDisplayViewLogic() {
  auto logic = trackersFactory()->makeDisplayViewLogic();
  proxyNavigationControllerEvents()->addListener(logic);
  proxyViewControllerEvents()->addListener(logic);
  proxyTabBarControllerEvents()->addListener(logic);
  return logic;
}

std::shared_ptr<AlertViewLogic> Assembly::alertViewLogic() {
  return SingletonScopeContainer::getOrRegister<AlertViewLogic>(
      [this] { return makeAlertViewLogic(); });
}

// No fan-out is joined here, so the alert logic works only when its holder calls it.
std::shared_ptr<AlertViewLogic> Assembly::makeAlertViewLogic() {
  return trackersFactory()->makeAlertViewLogic();
}

std::shared_ptr<SwitchViewLogic> Assembly::switchViewLogic() {
  return SingletonScopeContainer::getOrRegister<SwitchViewLogic>(
      [this] { return makeSwitchViewLogic(); });
}

std::shared_ptr<SwitchViewLogic> Assembly::makeSwitchViewLogic() {
  return trackersFactory()->makeSwitchViewLogic();
}

std::shared_ptr<KeyboardEventLogic> Assembly::keyboardEventLogic() {
  return SingletonScopeContainer::getOrRegister<KeyboardEventLogic>(
      [this] { return makeKeyboardEventLogic(); });
}

// Gets its events by way of KeyboardObserver, which is constructed with this logic, and so needs
// no subscription of its own.
std::shared_ptr<KeyboardEventLogic> Assembly::makeKeyboardEventLogic() {
  return trackersFactory()->makeKeyboardEventLogic();
}

std::shared_ptr<LifecycleLogic> Assembly::lifecycleLogic() {
  return SingletonScopeContainer::getOrRegister<LifecycleLogic>(
      [this] { return makeLifecycleLogic(); });
}

// Subscribed to the lifecycle fan-out that ApplicationLifecycleObserver is built with. Creating
// this logic doesn't create that observer, which has to be asked for separately.
std::shared_ptr<LifecycleLogic> Assembly::makeLifecycleLogic() {
  auto logic = trackersFactory()->makeLifecycleLogic();
  proxyLifecycleEvents()->addListener(logic);
  return logic;
}

std::shared_ptr<CustomLogic> Assembly::customLogic() {
  return SingletonScopeContainer::getOrRegister<CustomLogic>([this] { return makeCustomLogic(); });
}

std::shared_ptr<CustomLogic> Assembly::makeCustomLogic() {
  return trackersFactory()->makeCustomLogic();
}

std::shared_ptr<StartSessionLogic> Assembly::startSessionLogic() {
  return SingletonScopeContainer::getOrRegister<StartSessionLogic>(
      [this] { return makeStartSessionLogic(); });
}

// Joins two fan-outs, so that both a session start and a configuration change reach the same
// logic. It isn't subscribed to either until startSessionLogic() is first called, so that call
// belongs before the events it should handle.
std::shared_ptr<StartSessionLogic> Assembly::makeStartSessionLogic() {
  auto logic = trackersFactory()->makeStartSessionLogic();
  proxyStartSessionEvents()->addListener(logic);
  proxyConfigurationChanges()->addListener(logic);
  return logic;
}

std::shared_ptr<CALayerSettleDebouncer> Assembly::caLayerSettleDebouncer() {
  return SingletonScopeContainer::getOrRegister<CALayerSettleDebouncer>(
      [this] { return makeCALayerSettleDebouncer(); });
}

// The debouncer also listens to lifecycle events, so it learns of app state changes directly and
// not through one of the capture logics.
std::shared_ptr<CALayerSettleDebouncer> Assembly::makeCALayerSettleDebouncer() {
  auto debouncer = std::make_shared<CALayerSettleDebouncer>();
  proxyLifecycleEvents()->addListener(debouncer);
  return debouncer;
}

std::shared_ptr<CrossPlatformLifecycleLogic> Assembly::crossPlatformLifecycleLogic() {
  return SingletonScopeContainer::getOrRegister<CrossPlatformLifecycleLogic>(
      [this] { return makeCrossPlatformLifecycleLogic(); });
}

// Wraps the shared CustomLogic, so captures it asks for go through the same object that
// customLogic() returns to other callers.
std::shared_ptr<CrossPlatformLifecycleLogic> Assembly::makeCrossPlatformLifecycleLogic() {
  auto logic = std::make_shared<CrossPlatformLifecycleLogic>(customLogic());
  proxyLifecycleEvents()->addListener(logic);
  return logic;
}

std::shared_ptr<SwizzleInstrumentor> Assembly::swizzleInstrumentor() {
  return SingletonScopeContainer::getOrRegister<SwizzleInstrumentor>(
      [this] { return makeSwizzleInstrumentor(); });
}

// The method exchange comes from the agent port, so the replay's hooks are installed through the
// agent's own mechanism. This maker only builds the instrumentor; it calls nothing on it to
// install hooks.
std::shared_ptr<SwizzleInstrumentor> Assembly::makeSwizzleInstrumentor() {
  return std::make_shared<SwizzleInstrumentor>(agentPort()->methodExchange());
}

// Per-view and per-request makers.

std::shared_ptr<TableReloadLogic> Assembly::makeTableReloadLogic(
    const std::shared_ptr<platform::UITableView>& tableView) {
  // A new logic for each call, and one more listener on the shared fan-out: three table views mean
  // three logics and three addListener calls. The table view is set before subscribing, so an
  // event can't find the logic without its table.
  auto logic = trackersFactory()->makeTableReloadLogic();
  logic->setTableView(tableView);
  proxyViewControllerEvents()->addListener(logic);
  return logic;
}

std::shared_ptr<WebViewLogic> Assembly::makeWebViewLogic(
    const std::shared_ptr<platform::UIView>& webView) {
  auto tracker = eventTracker();
  auto currentSession = currentSessionDataSource();
  // The local is typed as the interface that WebViewLogic::make is given, while the object behind
  // it is the shared gate. Web view triggers are thus judged by the same gate as those of the
  // factory's logics.
  std::shared_ptr<ReplayEventTriggerGating> gate = replayEventTriggerGate();
  auto logic = WebViewLogic::make(std::move(tracker), std::move(currentSession), std::move(gate));
  // The view has to be set before either subscription below, since events may come in as soon as
  // the logic is a listener.
  logic->setWebView(webView);
  // proxyDelegate can return null for a web view. The delegate subscription is then skipped, and
  // the logic still hears view controller events through the line below.
  if (auto proxy = ProxyDelegate::proxyDelegate(webView)) proxy->delegates().addListener(logic);
  proxyViewControllerEvents()->addListener(logic);
  return logic;
}

// Uses the test maker if one is set and the real one otherwise. The function is copied under the
// lock and called after the lock is released, so a maker may itself call back into these methods
// without locking twice. The copy also stays valid if another thread replaces the makers in the
// meantime.
std::shared_ptr<GenericLogic> Assembly::makeGenericLogic() {
  std::function<std::shared_ptr<GenericLogic>()> maker;
  {
    std::lock_guard guard(logicMakersLock_);
    maker = genericLogicMakerForTesting_;
  }
  return maker ? maker() : makeRealGenericLogic();
}

// Unlike ResolutionLogic and WebViewLogic, this one is built without the trigger gate.
std::shared_ptr<GenericLogic> Assembly::makeRealGenericLogic() {
  auto tracker = eventTracker();
  auto currentSession = currentSessionDataSource();
  return std::make_shared<GenericLogic>(std::move(tracker), std::move(currentSession));
}

// Follows the same copy-then-call pattern as makeGenericLogic(), with the same lock guarding both
// makers. The caller owns the result, as nothing is stored in the container.
std::shared_ptr<ResolutionLogic> Assembly::makeResolutionLogic() {
  std::function<std::shared_ptr<ResolutionLogic>()> maker;
  {
    std::lock_guard guard(logicMakersLock_);
    maker = resolutionLogicMakerForTesting_;
  }
  return maker ? maker() : makeRealResolutionLogic();
}

std::shared_ptr<ResolutionLogic> Assembly::makeRealResolutionLogic() {
  auto tracker = eventTracker();
  auto currentSession = currentSessionDataSource();
  std::shared_ptr<ReplayEventTriggerGating> gate = replayEventTriggerGate();
  return std::make_shared<ResolutionLogic>(std::move(tracker), std::move(currentSession),
                                           std::move(gate));
}

std::shared_ptr<SwiftUITableReloadLogic> Assembly::makeSwiftUITableReloadLogic() {
  return trackersFactory()->makeSwiftUITableReloadLogic();
}

// Replaces both makers under one lock. An empty function restores the real logic for that kind:
// passing a generic maker and an empty resolution maker gives test generic logics and real
// resolution logics. Objects already built keep the logic they have, so set these before the
// shared observers are created.
void Assembly::setLogicMakersForTesting(
    std::function<std::shared_ptr<GenericLogic>()> genericLogicMaker,
    std::function<std::shared_ptr<ResolutionLogic>()> resolutionLogicMaker) {
  std::lock_guard guard(logicMakersLock_);
  genericLogicMakerForTesting_ = std::move(genericLogicMaker);
  resolutionLogicMakerForTesting_ = std::move(resolutionLogicMaker);
}

// Fan-outs.

std::shared_ptr<ProxyGestureEvents> Assembly::proxyGestureEvents() {
  return SingletonScopeContainer::getOrRegister<ProxyGestureEvents>(
      [this] { return makeProxyGestureEvents(); });
}

// The fan-out starts with no listeners. GestureObserver adds itself from its own maker, which
// keeps the dependency pointing one way: listeners know the fan-out, and the fan-out's maker
// doesn't know them.
std::shared_ptr<ProxyGestureEvents> Assembly::makeProxyGestureEvents() {
  return std::make_shared<ProxyGestureEvents>();
}

std::shared_ptr<ProxyDatePickerEvents> Assembly::proxyDatePickerEvents() {
  return SingletonScopeContainer::getOrRegister<ProxyDatePickerEvents>(
      [this] { return makeProxyDatePickerEvents(); });
}

std::shared_ptr<ProxyDatePickerEvents> Assembly::makeProxyDatePickerEvents() {
  return std::make_shared<ProxyDatePickerEvents>();
}

std::shared_ptr<ProxyOnViewChangeEvents> Assembly::proxyOnViewChangeEvents() {
  return SingletonScopeContainer::getOrRegister<ProxyOnViewChangeEvents>(
      [this] { return makeProxyOnViewChangeEvents(); });
}

std::shared_ptr<ProxyOnViewChangeEvents> Assembly::makeProxyOnViewChangeEvents() {
  return std::make_shared<ProxyOnViewChangeEvents>();
}

std::shared_ptr<ProxyLifecycleEvents> Assembly::proxyLifecycleEvents() {
  return SingletonScopeContainer::getOrRegister<ProxyLifecycleEvents>(
      [this] { return makeProxyLifecycleEvents(); });
}

std::shared_ptr<ProxyLifecycleEvents> Assembly::makeProxyLifecycleEvents() {
  return std::make_shared<ProxyLifecycleEvents>();
}

std::shared_ptr<ProxyViewControllerEvents> Assembly::proxyViewControllerEvents() {
  return SingletonScopeContainer::getOrRegister<ProxyViewControllerEvents>(
      [this] { return makeProxyViewControllerEvents(); });
}

std::shared_ptr<ProxyViewControllerEvents> Assembly::makeProxyViewControllerEvents() {
  return std::make_shared<ProxyViewControllerEvents>();
}

std::shared_ptr<ProxyNavigationControllerEvents> Assembly::proxyNavigationControllerEvents() {
  return SingletonScopeContainer::getOrRegister<ProxyNavigationControllerEvents>(
      [this] { return makeProxyNavigationControllerEvents(); });
}

std::shared_ptr<ProxyNavigationControllerEvents> Assembly::makeProxyNavigationControllerEvents() {
  return std::make_shared<ProxyNavigationControllerEvents>();
}

std::shared_ptr<ProxyTabBarControllerEvents> Assembly::proxyTabBarControllerEvents() {
  return SingletonScopeContainer::getOrRegister<ProxyTabBarControllerEvents>(
      [this] { return makeProxyTabBarControllerEvents(); });
}

std::shared_ptr<ProxyTabBarControllerEvents> Assembly::makeProxyTabBarControllerEvents() {
  return std::make_shared<ProxyTabBarControllerEvents>();
}

std::shared_ptr<ProxyInterfaceOrientationEvents> Assembly::proxyInterfaceOrientationEvents() {
  return SingletonScopeContainer::getOrRegister<ProxyInterfaceOrientationEvents>(
      [this] { return makeProxyInterfaceOrientationEvents(); });
}

// The exception among the fan-outs: it attaches its listener itself, so the first use of
// orientation events also creates DeviceOrientationObserver and its ResolutionLogic. For that
// reason makeDeviceOrientationObserver() must not ask for this fan-out, or the two makers would
// call each other without end.
std::shared_ptr<ProxyInterfaceOrientationEvents> Assembly::makeProxyInterfaceOrientationEvents() {
  auto fanOut = std::make_shared<ProxyInterfaceOrientationEvents>();
  fanOut->addListener(deviceOrientationObserver());
  return fanOut;
}

// Data sources.

std::shared_ptr<CurrentTrackableInputDataSource> Assembly::currentTrackableInputDataSource() {
  // Registered under the interface type, so callers don't depend on the implementation class. The
  // lambda spells out its return type because make_shared alone would make it return a pointer to
  // the implementation.
  return SingletonScopeContainer::getOrRegister<CurrentTrackableInputDataSource>(
      []() -> std::shared_ptr<CurrentTrackableInputDataSource> {
        return std::make_shared<CurrentTrackableInputDataSourceImpl>();
      });
}

// Returns the shared tracker, seen through the narrower data source interface. Making a fresh one
// here would leave the factory with a tracker that has no subscriptions.
std::shared_ptr<CurrentViewControllerDataSource> Assembly::makeViewControllerTracker() {
  return viewControllerTracker();
}

std::shared_ptr<ViewControllerTracker> Assembly::viewControllerTracker() {
  return SingletonScopeContainer::getOrRegister<ViewControllerTracker>(
      [this] { return makeSharedViewControllerTracker(); });
}

// Follows the same three fan-outs as DisplayViewLogic, so the tracker learns of the screen changes
// that the display logic reacts to. All three subscriptions belong to the one shared tracker;
// dropping one would leave it unaware of that kind of container.
std::shared_ptr<ViewControllerTracker> Assembly::makeSharedViewControllerTracker() {
  auto tracker = std::make_shared<ViewControllerTracker>();
  proxyViewControllerEvents()->addListener(tracker);
  proxyNavigationControllerEvents()->addListener(tracker);
  proxyTabBarControllerEvents()->addListener(tracker);
  return tracker;
}

}  // namespace qvx::replay
