#pragma once

// The state behind QVXInternalActionManager's class methods (not part of its interface).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Instrumentation/qvx_internal_action_manager.h"

namespace qvx::action_manager_detail {

// The control kinds an app can exclude, in the order installation sets their flags.
enum ExcludedKind : std::size_t {
  kButton,
  kToolBar,
  kSegmentedControl,
  kNavigationController,
  kTableView,
  kCollectionView,
  kTabBar,
  kPageView,
  kDatePicker,
  kPickerView,
  kSlider,
  kStepper,
  kSwitch,
  kRefreshControl,
  kAlertView,
  kAlertAction,
  kActionSheet,
  kGesture,
  kExcludedKindCount,
};

struct ManagerState {
  // Guards current, pending and wrappers.
  std::recursive_mutex actionLock;
  std::recursive_mutex integrateActionLock;
  QVXAction::Ptr current;
  std::vector<QVXAction::Ptr> pending;
  std::vector<QVXAction::Ptr> wrappers;

  std::mutex callbackLock;
  QVXInternalActionManager::CreationCallback callback;
  std::atomic<bool> firstTime{true};

  // Guards the instance, the thread, the observer flag and the excluded class list.
  std::mutex installLock;
  std::shared_ptr<QVXInternalActionManager> targetInstance;
  std::shared_ptr<platform::Thread> thread;
  bool tableObserverRegistered = false;
  std::shared_ptr<const std::vector<std::string>> excludedUserClasses =
      std::make_shared<const std::vector<std::string>>();
  std::array<std::atomic<bool>, kExcludedKindCount> excluded{};
};

// Made on first use ("Internal Action Manager initialized") and never destroyed: the thread and
// the hooks may run while the process exits.
ManagerState& state();

bool isExcluded(ExcludedKind kind);

// Whole microseconds of a span of seconds, rounded and saturated, so 0.501 s after a start never
// reads as 500.999... ms.
int64_t wholeMicroseconds(double seconds);

}  // namespace qvx::action_manager_detail
