/*
 * Tracks where each instrumented SwiftUI view sits by handing a slash-joined path down through the
 * environment, and pins an invisible UIKit view carrying that path over it. instrumentUIKitBridge
 * attaches the modifier; its body reads the enclosing values, publishes its own for the views
 * inside and gives the same facts to a DataBridgeView. That in turn copies them into the UIKit
 * view when it is made and again on each update.
 */
#include "agent/ios-core/Context/swiftui_view_paths.h"

#include <vector>

#include "agent/ios-core/Context/data_bridge_ui_view.h"
#include "platform/uikit/ui_graphics.h"

namespace qvx {
namespace {

// Tests ASCII letters only, whatever the locale, so a digit, an underscore or a byte of a
// non-ASCII character ends a name.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Nested wrappers are skipped one by one: "ModifiedContent<ModifiedContent<Text, _P>, _Q>" splits
// into two "ModifiedContent" pieces and "Text, _P>, _Q>", whose first run of letters is "Text".
std::string getComponentName(std::string_view typeDescription) {
  std::string_view chosen = typeDescription;
  std::size_t start = 0;
  // The bound includes size() because substr accepts that position and gives an empty piece; after
  // the last piece start is size() + 1, which ends the loop before substr could throw.
  while (start <= typeDescription.size()) {
    std::size_t end = typeDescription.find('<', start);
    if (end == std::string_view::npos) end = typeDescription.size();
    const std::string_view piece = typeDescription.substr(start, end - start);
    if (piece != "ModifiedContent") {
      chosen = piece;
      break;
    }
    start = end + 1;
  }
  std::size_t i = 0;
  while (i < chosen.size() && !isLetter(chosen[i])) ++i;
  std::size_t j = i;
  while (j < chosen.size() && isLetter(chosen[j])) ++j;
  if (j > i) return std::string(chosen.substr(i, j - i));
  return std::string(chosen);
}

ViewPathModifier::ViewPathModifier(std::string component, std::int64_t index, bool isResponder,
                                   std::optional<std::string> name,
                                   std::optional<std::string> accessibilityId)
    : component_(std::move(component)),
      index_(index),
      isResponder_(isResponder),
      name_(std::move(name)),
      accessibilityId_(std::move(accessibilityId)) {}

void ViewPathModifier::body(platform::swiftui::ModifiedContent& content) {
  // The accessibility id replaces the component in the path only; bridge->component keeps the type
  // name. Component "Button" with id "login" and index 2 gives "login[2]", and under "List[0]" the
  // path is "List[0]/login[2]".
  const std::string segment =
      accessibilityId_.value_or(component_) + "[" + std::to_string(index_) + "]";
  const std::string parentPath = content.environment().get<ViewPathKey>();
  const std::string path = parentPath.empty() ? segment : parentPath + "/" + segment;
  std::optional<std::string> responderPath;
  std::optional<std::string> responderComponent;
  std::optional<std::string> responderName;
  // A responder publishes its own name even when it has none, which hides the name of an outer
  // responder. Path, component and name therefore describe the same responder.
  if (isResponder_) {
    responderPath = path;
    responderComponent = component_;
    responderName = name_;
  } else {
    responderPath = content.environment().get<ResponderPathKey>();
    responderComponent = content.environment().get<ResponderComponentKey>();
    responderName = content.environment().get<ResponderNameKey>();
  }
  content.environment<ViewPathKey>(path)
      .environment<ResponderPathKey>(responderPath)
      .environment<ResponderComponentKey>(responderComponent)
      .environment<ResponderNameKey>(responderName);
  auto bridge = std::make_shared<DataBridgeView>();
  bridge->pathInfo = path;
  bridge->component = component_;
  bridge->responderPathInfo = responderPath;
  bridge->responderComponent = responderComponent;
  bridge->name = name_;
  bridge->responderName = responderName;
  bridge->accessibilityId = accessibilityId_;
  content.overlay(std::move(bridge), platform::swiftui::Alignment::center);
}

std::shared_ptr<platform::UIView> DataBridgeView::makeUIView() {
  auto view = DataBridgeUIView::make();
  view->setBackgroundColor(platform::UIColor::colorWithWhite(0, 0));
  view->setUserInteractionEnabled(false);
  // make() leaves the fields empty, so they are filled here before the view is handed out.
  updateUIView(view);
  return view;
}

void DataBridgeView::updateUIView(const std::shared_ptr<platform::UIView>& view) {
  auto bridge = std::dynamic_pointer_cast<DataBridgeUIView>(view);
  if (!bridge) return;
  // Absent values are copied too, so a refresh clears what an earlier state left behind.
  bridge->pathInfo = pathInfo;
  bridge->component = component;
  bridge->responderPathInfo = responderPathInfo;
  bridge->responderComponent = responderComponent;
  bridge->name = name;
  bridge->responderName = responderName;
  bridge->accessibilityId = accessibilityId;
}

std::shared_ptr<platform::swiftui::View> instrumentUIKitBridge(
    std::shared_ptr<platform::swiftui::View> view, std::int64_t index, bool isResponder,
    std::optional<std::string> name, std::optional<std::string> accessibilityId) {
  // The type description is read before the modifier is attached. The view must not be null; it is
  // changed in place and the same pointer is returned.
  view->modifier(std::make_shared<ViewPathModifier>(getComponentName(view->typeDescription()),
                                                    index, isResponder, std::move(name),
                                                    std::move(accessibilityId)));
  return view;
}

}  // namespace qvx
