/*
 * Keeps a list of ended touches, each with a description of what lay under it. processTouch looks
 * up the content view at the touch, lets a data-bridge view that covers the point take precedence,
 * and appends a record that stays until one of the remove methods erases it. getUIElement chooses
 * between the names a data-bridge view declares and those view_naming derives from a plain view.
 */
#include "agent/ios-core/UserInteractions/ui_touches_manager.h"

#include <algorithm>

#include "agent/ios-core/Context/data_bridge_ui_view.h"
#include "agent/ios-core/UserInteractions/ui_view_naming.h"
#include "platform/foundation/values/uuid.h"
#include "platform/uikit/ui_window.h"

namespace qvx {

using UIElementPair = std::pair<UIElement, std::optional<UIElement>>;

UITouchesManager::UITouchesManager(std::shared_ptr<ScreenProviderProtocol> screenProvider,
                                   std::shared_ptr<TimelineProtocol> timeline)
    : screenProvider_(std::move(screenProvider)), timeline_(std::move(timeline)) {}

void UITouchesManager::processTouch(const platform::UITouch& touch) {
  if (touch.phase() != platform::UITouchPhase::Ended) return;
  const double scale = screenProvider_ ? screenProvider_->scale() : 0;
  const auto window = touch.window();
  if (!window) return;
  // A null view asks for window coordinates, which is what findTargetView needs when its search
  // starts at the window.
  const platform::CGPoint location = touch.locationInView(nullptr);
  const auto target = view_naming::findTargetView(*window, location);
  // A touch where no view shows content leaves no record, even if a data-bridge view covers the
  // point, because that lookup comes later.
  if (!target) return;
  PositionedTouch record;
  if (auto bridge = view_naming::findMatchingDataBridgeUIViewInWindow(*target, location)) {
    // The bridge is also passed as the responder view, but that argument counts only if
    // getUIElement takes the plain-view path. On the data-bridge path the responder comes from
    // what the bridge declares.
    auto [element, responder] = getUIElement(*bridge, location, bridge.get());
    record.touchedElement = std::move(element);
    record.touchedResponder = std::move(responder);
  } else {
    record.touchedElement = view_naming::elementOf(*target);
  }
  record.identifier = platform::makeUUIDString();
  // The address is only a key and is not dereferenced here. Records may share it, so
  // removeTouchByObjectId can erase several at once, while removeTouch picks out one by its fresh
  // UUID.
  record.touchObjectId = &touch;
  record.timeline = timeline_;
  record.touchPosition = {location.x * scale, location.y * scale};
  // The timeline is used without a null check, so the constructor needs a real one.
  record.touchedTime = timeline_->agentTime();
  touches_.push_back(std::move(record));
}

void UITouchesManager::removeTouch(const std::string& identifier) {
  std::erase_if(touches_, [&](const PositionedTouch& t) { return t.identifier == identifier; });
}

void UITouchesManager::removeTouchByObjectId(const void* touchObjectId) {
  std::erase_if(touches_, [&](const PositionedTouch& t) { return t.touchObjectId == touchObjectId; });
}

UIElementPair UITouchesManager::getUIElement(const platform::UIView& touched,
                                             platform::CGPoint touchPosition,
                                             const platform::UIView* responderView) const {
  // The path names the ancestors too, so a view nested inside a data-bridge view passes this test
  // as well as the bridge itself. An accessibility identifier replaces the type name in its path
  // segment.
  if (view_naming::getViewId(touched).find("DataBridgeUIView") != std::string::npos) {
    if (auto bridge = view_naming::findMatchingDataBridgeUIViewInWindow(touched, touchPosition)) {
      return getUIElementFromDataBridge(*bridge, touched);
    }
  }
  return getUIElementFromUIView(touched, responderView);
}

// Each declared value has a fallback taken from the touched view. With name "Pay" and component
// "Button" the element is named "Pay" with origin text; without a name it is "Button" with origin
// component. A mask marker on the bridge overrides both and also masks the responder's name.
UIElementPair UITouchesManager::getUIElementFromDataBridge(const DataBridgeUIView& bridge,
                                                           const platform::UIView& touched) const {
  const bool masked = bridge.accessibilityId && view_naming::containsMaskMarker(*bridge.accessibilityId);
  const std::string component = bridge.component.value_or(view_naming::typeName(touched));
  auto named = [masked](const std::optional<std::string>& name, const std::string& fallback) {
    if (masked) return std::make_pair(std::string(view_naming::kMaskedText), UIElement::NameOrigin::masked);
    if (name) return std::make_pair(*name, UIElement::NameOrigin::text);
    return std::make_pair(fallback, UIElement::NameOrigin::component);
  };
  auto [name, origin] = named(bridge.name, component);
  UIElement element{bridge.pathInfo.value_or(view_naming::getViewId(touched)), {component},
                    std::move(name), origin};
  std::optional<UIElement> responder;
  // A responder needs both a path and a component; if either is absent, none is reported.
  if (bridge.responderPathInfo && bridge.responderComponent) {
    auto [responderName, responderOrigin] = named(bridge.responderName, *bridge.responderComponent);
    responder = UIElement{*bridge.responderPathInfo, {*bridge.responderComponent},
                          std::move(responderName), responderOrigin};
  }
  return {std::move(element), std::move(responder)};
}

UIElementPair UITouchesManager::getUIElementFromUIView(const platform::UIView& touched,
                                                       const platform::UIView* responderView) const {
  std::optional<UIElement> responder;
  if (responderView) responder = view_naming::elementOf(*responderView);
  return {view_naming::elementOf(touched), std::move(responder)};
}

}  // namespace qvx
