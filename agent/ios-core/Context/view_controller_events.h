#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/ns_coder.h"
#include "platform/runtime/object.h"
#include "platform/uikit/ui_navigation_controller.h"
#include "platform/uikit/ui_split_view_controller.h"
#include "platform/uikit/ui_tab_bar_controller.h"
#include "platform/uikit/ui_view_controller.h"

namespace qvx {

// What the view-controller hooks publish. Events hold their controllers strongly until handled.

struct UIViewControllerLifeCycleEvent {
  enum class Kind { viewWillAppear, viewDidAppear, viewDidDisappear, present, dismiss };
  Kind kind;
  // The controller that received the call (for present: the presenting one).
  std::shared_ptr<platform::UIViewController> viewController;
  // present: the controller to present.
  std::shared_ptr<platform::UIViewController> presented;
  bool animated = false;
  // present and dismiss: the completion, an empty function for none.
  std::function<void()> completion;
};

struct UINavigationControllerEvent {
  enum class Kind {
    initWithCoder, pushViewController, popViewController, popToViewController,
    popToRootViewController
  };
  Kind kind;
  std::shared_ptr<platform::UINavigationController> navigationController;
  // push: the controller to push; popTo: the controller to pop to.
  std::shared_ptr<platform::UIViewController> viewController;
  // initWithCoder: the archive.
  platform::Id coder;
  bool animated = false;
};

struct UITabBarControllerEvent {
  std::shared_ptr<platform::UITabBarController> tabBarController;
  // The controller to select, or none.
  std::shared_ptr<platform::UIViewController> viewController;
};

struct UISplitViewControllerEvent {
  enum class Kind { initWithCoder, showDetailViewController };
  Kind kind;
  std::shared_ptr<platform::UISplitViewController> splitViewController;
  // showDetailViewController: the controller to show.
  std::shared_ptr<platform::UIViewController> viewController;
  platform::Id coder;
};

// A controller as the lifecycle tracker sees it: its hash and its printed type name, made afresh
// per event. It also keeps the controller weakly, so that a pending navigation can tell a live
// controller from a later one that happens to get the same hash.
struct ViewControllerMetadata {
  std::int64_t identifier = 0;
  std::string name;
  platform::Weak<platform::Object> controller;

  static ViewControllerMetadata of(const std::shared_ptr<platform::UIViewController>& vc);
  static std::optional<ViewControllerMetadata> ofOptional(
      const std::shared_ptr<platform::UIViewController>& vc);
};

// Listeners of the four subscribers (the aggregator forwards to the lifecycle tracker).
class ViewControllerEventsListener {
 public:
  virtual ~ViewControllerEventsListener() = default;
  virtual void viewWillAppear(const ViewControllerMetadata& vc) = 0;
  virtual void didAppear(const ViewControllerMetadata& vc) = 0;
  virtual void didDisappear(const ViewControllerMetadata& vc) = 0;
  virtual void present(const ViewControllerMetadata& presented,
                       const ViewControllerMetadata& presenting, bool animated) = 0;
  virtual void dismiss(const ViewControllerMetadata& from, const ViewControllerMetadata& to,
                       bool animated) = 0;
};

class NavigationControllerEventsListener {
 public:
  virtual ~NavigationControllerEventsListener() = default;
  virtual void push(const ViewControllerMetadata& pushed,
                    const std::optional<ViewControllerMetadata>& from, bool animated) = 0;
  virtual void pop(const ViewControllerMetadata& from, const ViewControllerMetadata& to,
                   bool animated) = 0;
};

class TabBarControllerEventsListener {
 public:
  virtual ~TabBarControllerEventsListener() = default;
  virtual void didSelect(const ViewControllerMetadata& selected,
                         const std::optional<ViewControllerMetadata>& previous) = 0;
};

class SplitViewControllerEventsListener {
 public:
  virtual ~SplitViewControllerEventsListener() = default;
  virtual void showDetailViewController(const ViewControllerMetadata& shown,
                                        const std::optional<ViewControllerMetadata>& previous) = 0;
};

// All four: what the aggregator forwards to.
class SwizzlingEventsListener : public ViewControllerEventsListener,
                                public NavigationControllerEventsListener,
                                public TabBarControllerEventsListener,
                                public SplitViewControllerEventsListener {};

}  // namespace qvx
