/*
 * Builds the registry of on-screen controllers by walking a window's views from front to back. For
 * each view the walk looks up the owning controller and, if it has no entry yet, calls
 * registerController(), where the two implementations differ in how they work out its area. Each
 * area depends on the entries already present, so the walk order and the clearing before it shape
 * the result. store() keeps the map, the registration order and the last key in step.
 */
#include "replay/QuorvaneSessionReplay/screenshots/visible_view_controllers_data_source.h"

#include <algorithm>

#include "replay/QuorvaneSessionReplay/screenshots/view_hierarchy_walk.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

using namespace platform;

namespace {

constexpr const char* kBackdropTypeName = "_UIVisualEffectBackdropView";

}  // namespace

std::optional<VisibleVCObject> VisibleViewControllersDataSource::getVisibleVCObject(
    const std::string& key) const {
  const auto found = visibleViewControllers_.find(key);
  if (found == visibleViewControllers_.end()) return std::nullopt;
  // Returns a copy of the entry, so it outlives the next walk's clearing, though it shares the
  // area and the view.
  return found->second;
}

void VisibleViewControllersDataSource::walk(const UIWindow& window) {
  visibleViewControllers_.clear();
  registrationOrder_.clear();
  containsTransparentSubview_ = false;
  walkSubviews(window, 1);
}

void VisibleViewControllersDataSource::walkSubviews(const UIView& view, int depth) {
  const auto subviews = view.subviews();
  // The last subview is drawn in front, so going backwards registers front controllers first and
  // lets them claim their area before those behind.
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    const UIView& subview = **it;
    const bool backdrop = typeName(subview) == kBackdropTypeName;
    if (const auto owner = owningViewController(subview)) {
      // A controller refused for an empty area has no entry, so it is tried again at its next
      // view.
      if (!visibleViewControllers_.contains(visibleControllerKey(*owner))) {
        registerController(owner, backdrop, depth);
      }
    }
    if (backdrop && lastVCUpdated_) {
      const auto found = visibleViewControllers_.find(*lastVCUpdated_);
      // The last key survives from one update to the next, so it may name a controller that this
      // walk has not registered. The lookup keeps such a key from marking anything.
      if (found != visibleViewControllers_.end()) {
        found->second.containsTransparency = true;
        containsTransparentSubview_ = true;
      }
    }
    walkSubviews(subview, depth + 1);
  }
}

void VisibleViewControllersDataSource::store(const std::string& key, VisibleVCObject entry) {
  // Call once per key and walk: a second call would replace the entry but list the key twice in
  // the order.
  visibleViewControllers_[key] = std::move(entry);
  registrationOrder_.push_back(key);
  lastVCUpdated_ = key;
}

void VisibleViewControllersDataSourceImpl::updateVisibleViewControllers(
    const std::shared_ptr<UIWindow>& window) {
  const auto root = window ? window->rootViewController() : nullptr;
  if (!root) {
    SRLogger::log(LogCategory::tracking, "Cannot get visible view controller", LogLevel::all);
    // Leaves before walk(), so the registry of the previous update stays in place.
    return;
  }
  // registerController() reads `top_` during the walk, so it is set first; it is released
  // afterwards so that the controller is not kept alive between updates.
  top_ = topVisibleViewController(root);
  walk(*window);
  top_.reset();
}

void VisibleViewControllersDataSourceImpl::registerController(
    const std::shared_ptr<UIViewController>& vc, bool transparent, int) {
  auto area = dividedRectangle(vc, top_, visibleViewControllers_);
  if (area->isEmpty()) return;
  store(visibleControllerKey(*vc), {std::move(area), transparent, 0.0, vc->view()});
}

void NewVisibleViewControllersDataSourceImpl::updateVisibleViewControllers(
    const std::shared_ptr<UIWindow>& window) {
  if (!window) return;
  walk(*window);
}

void NewVisibleViewControllersDataSourceImpl::registerController(
    const std::shared_ptr<UIViewController>& vc, bool transparent, int depth) {
  // The type name as owner filter keeps child controllers of other types out of the measurement.
  // Depth starts at 1 because 0 means that no content was found.
  const auto content = visibleContent(*vc->view(), typeName(*vc), 1, 0, nullptr);
  auto area = DividedRectangle::make({content.rect});
  if (area->isEmpty() || !content.firstView) return;
  // Largest order key first; equal keys in the order of registration.
  std::vector<std::string> keys = registrationOrder_;
  std::stable_sort(keys.begin(), keys.end(), [this](const std::string& a, const std::string& b) {
    return visibleViewControllers_.at(a).zAxisIndex > visibleViewControllers_.at(b).zAxisIndex;
  });
  // The keys were sorted beforehand, so raising an order key in this loop affects only later
  // registrations. `area` shrinks along the way, and each step works with what the earlier ones
  // left.
  for (const auto& key : keys) {
    auto& entry = visibleViewControllers_.at(key);
    if (content.firstView->isDescendantOfView(entry.firstView.get())) {
      // Nested in that controller's content: its area gives way.
      entry.dividedRectangle = entry.dividedRectangle->subtracting(*area);
      entry.zAxisIndex += 0.1;
    } else {
      area = area->subtracting(*entry.dividedRectangle);
    }
  }
  if (area->isEmpty()) return;
  // The order key adds the walk depth to the depth of the first content view: 3 and 2 give 5.0,
  // and one nested controller later raises it to 5.1.
  store(visibleControllerKey(*vc),
        {std::move(area), transparent, static_cast<double>(depth + content.firstContentDepth),
         content.firstView});
}

}  // namespace qvx::replay
