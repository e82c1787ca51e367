#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Context/swizzling_event_subscriber_aggregator.h"
#include "agent/ios-core/Context/view_context.h"
#include "agent/ios-core/Context/view_context_internal_protocol.h"
#include "agent/ios-core/Dispatching/dispatching_protocol.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Swizzle/view_controller_hooks.h"
#include "platform/uikit/ui_window.h"

namespace qvx {

class RootViewControllerProviding {
 public:
  virtual ~RootViewControllerProviding() = default;
  virtual std::shared_ptr<platform::UIViewController> keyWindowRootViewController() = 0;
};

// Finds the root controller of the app's key window: the application delegate's window when it
// has one (an empty window counts as no answer), else the first window scene's key window (none
// when that scene has no key window).
struct RootViewControllerProvider final : RootViewControllerProviding {
  // None: the delegate does not answer `window`; otherwise its window, which may be empty.
  std::function<std::optional<std::shared_ptr<platform::UIWindow>>()> rootWindowProvider;
  std::function<std::vector<platform::Id>()> sceneProvider;

  // Over the shared application.
  static std::shared_ptr<RootViewControllerProvider> sharedApplication();
  std::shared_ptr<platform::UIViewController> keyWindowRootViewController() override;
};

class ViewControllerLifeCycleTrackerProtocol {
 public:
  virtual ~ViewControllerLifeCycleTrackerProtocol() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

// Turns the navigations the hooks report into views: a navigation is remembered for the
// controllers involved and acted on when one of them actually appears or disappears. Views are
// named after the controller's type (the detected name). Everything but the view context's queue
// runs on the main thread.
class ViewControllerLifeCycleTracker final
    : public ViewControllerLifeCycleTrackerProtocol,
      public SwizzlingEventsListener,
      public std::enable_shared_from_this<ViewControllerLifeCycleTracker> {
 public:
  // The pending navigation of one controller.
  struct Navigation {
    enum class Kind { push, pop, present, dismiss, didSelect, didShowDetail };
    Kind kind;
    ViewControllerMetadata first;
    std::optional<ViewControllerMetadata> second;
    bool animated = false;
  };

  // Installs (true) or removes (false) one class's hook table.
  using Swizzler = std::function<void(const HookTable& table, bool install)>;

  struct Collaborators {
    std::shared_ptr<ViewContextInternalProtocol> viewContext;
    std::shared_ptr<LoggerProtocol> logger;
    std::shared_ptr<Gen3ConfigProvider> gen3EnabledProvider;
    std::shared_ptr<SignificantEventListener> significantEventListener;
    std::shared_ptr<SwizzlingEventSubscriberAggregator> eventAggregator;
    std::shared_ptr<DispatchingProtocol> mainDispatching;
    std::shared_ptr<RootViewControllerProviding> rootViewControllerProvider;
    std::vector<std::string> excludedLifeCycleClasses;
    // The method-exchange engine by default.
    Swizzler swizzler;
  };

  explicit ViewControllerLifeCycleTracker(Collaborators collaborators);

  // A second start() without stop() does nothing.
  void start() override;
  void stop() override;

  void viewWillAppear(const ViewControllerMetadata& vc) override;
  void didAppear(const ViewControllerMetadata& vc) override;
  void didDisappear(const ViewControllerMetadata& vc) override;
  void present(const ViewControllerMetadata& presented, const ViewControllerMetadata& presenting,
               bool animated) override;
  void dismiss(const ViewControllerMetadata& from, const ViewControllerMetadata& to,
               bool animated) override;
  void push(const ViewControllerMetadata& pushed, const std::optional<ViewControllerMetadata>& from,
            bool animated) override;
  void pop(const ViewControllerMetadata& from, const ViewControllerMetadata& to,
           bool animated) override;
  void didSelect(const ViewControllerMetadata& selected,
                 const std::optional<ViewControllerMetadata>& previous) override;
  void showDetailViewController(const ViewControllerMetadata& shown,
                                const std::optional<ViewControllerMetadata>& previous) override;

  // Live pending entries (tests).
  std::size_t pendingNavigationCount();
  const std::vector<std::string>& excludedLifeCycleClasses() const {
    return c_.excludedLifeCycleClasses;
  }

 private:
  struct Pending {
    platform::Weak<platform::Object> controller;
    Navigation navigation;
  };

  void swizzle(bool install);
  void instrumentInitialViewControllerIfNeeded();
  void startView(const ViewControllerMetadata& metadata);
  void stopView(const ViewControllerMetadata& metadata);
  bool isExcluded(const ViewControllerMetadata& metadata, const char* what);
  void record(const ViewControllerMetadata& key, Navigation navigation);
  // The controller's live entry, or end(); a dead or other controller's entry is dropped.
  std::unordered_map<std::int64_t, Pending>::iterator live(const ViewControllerMetadata& metadata);
  // The live entry of the controller, taken out, or none.
  std::optional<Navigation> take(const ViewControllerMetadata& metadata);
  void viewControllerEventReceived(const ViewControllerMetadata& metadata, bool appeared);
  void info(const std::string& message);

  Collaborators c_;
  std::shared_ptr<ViewContext> viewContextControl_;
  bool started_ = false;
  // The controller whose view the tracker started last, while that view has not been stopped.
  platform::Weak<platform::Object> currentOwner_;
  std::unordered_map<std::int64_t, Pending> pendingNavigations_;
};

}  // namespace qvx
