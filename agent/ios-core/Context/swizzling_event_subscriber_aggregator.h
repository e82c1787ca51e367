#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Context/view_controller_events.h"
#include "agent/ios-core/Events/event_publisher.h"
#include "platform/runtime/object.h"

namespace qvx {

// The four subscribers turn the hooks' events into navigation calls on their delegate (the
// aggregator), with metadata of the controllers the user sees; each does nothing once its delegate
// is gone. They run inside the hooked call on the main thread, before the platform's own code.
template <class Event, class Listener>
class ViewControllerSubscriber final : public EventSubscriberProtocol<Event> {
 public:
  ViewControllerSubscriber(std::weak_ptr<Listener> delegate, std::shared_ptr<LoggerProtocol> logger)
      : delegate_(std::move(delegate)), logger_(std::move(logger)) {}
  void handle(const Event& event) override;

 private:
  std::weak_ptr<Listener> delegate_;
  std::shared_ptr<LoggerProtocol> logger_;
};

using ViewControllerEventSubscriber =
    ViewControllerSubscriber<UIViewControllerLifeCycleEvent, ViewControllerEventsListener>;
using NavigationControllerEventSubscriber =
    ViewControllerSubscriber<UINavigationControllerEvent, NavigationControllerEventsListener>;
using TabbarControllerEventSubscriber =
    ViewControllerSubscriber<UITabBarControllerEvent, TabBarControllerEventsListener>;
using SplitViewControllerEventSubscriber =
    ViewControllerSubscriber<UISplitViewControllerEvent, SplitViewControllerEventsListener>;

template <>
void ViewControllerEventSubscriber::handle(const UIViewControllerLifeCycleEvent& event);
template <>
void NavigationControllerEventSubscriber::handle(const UINavigationControllerEvent& event);
template <>
void TabbarControllerEventSubscriber::handle(const UITabBarControllerEvent& event);
template <>
void SplitViewControllerEventSubscriber::handle(const UISplitViewControllerEvent& event);

// Subscribes the four subscribers to the four publishers while started, and forwards what they
// report to its delegate (held weakly; calls are dropped once it is gone). A second start() without
// a stop() in between does nothing: it would register every subscriber twice.
class SwizzlingEventSubscriberAggregator final
    : public SwizzlingEventsListener,
      public std::enable_shared_from_this<SwizzlingEventSubscriberAggregator> {
 public:
  struct Publishers {
    std::shared_ptr<EventPublisher<UIViewControllerLifeCycleEvent>> viewController;
    std::shared_ptr<EventPublisher<UINavigationControllerEvent>> navigationController;
    std::shared_ptr<EventPublisher<UITabBarControllerEvent>> tabbarController;
    std::shared_ptr<EventPublisher<UISplitViewControllerEvent>> splitViewController;
  };

  SwizzlingEventSubscriberAggregator(Publishers publishers, std::shared_ptr<LoggerProtocol> logger)
      : publishers_(std::move(publishers)), logger_(std::move(logger)) {}

  void start();
  void stop();

  void setDelegate(const std::shared_ptr<SwizzlingEventsListener>& delegate) { delegate_ = delegate; }
  std::shared_ptr<SwizzlingEventsListener> delegate() const { return delegate_.lock(); }
  const Publishers& publishers() const { return publishers_; }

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

 private:
  Publishers publishers_;
  std::shared_ptr<LoggerProtocol> logger_;
  platform::Weak<SwizzlingEventsListener> delegate_;
  std::mutex lock_;
  bool started_ = false;
  std::shared_ptr<ViewControllerEventSubscriber> viewControllerSubscriber_;
  std::shared_ptr<NavigationControllerEventSubscriber> navigationControllerEventSubscriber_;
  std::shared_ptr<TabbarControllerEventSubscriber> tabbarControllerEventSubscriber_;
  std::shared_ptr<SplitViewControllerEventSubscriber> splitViewControllerEventSubscriber_;
};

}  // namespace qvx
