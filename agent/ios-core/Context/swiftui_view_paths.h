#pragma once

#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/swiftui/swiftui.h"

namespace qvx {

// Environment keys of the instrumented SwiftUI views: the path of the enclosing instrumented view
// and the path, component and name of the enclosing responder.
struct ViewPathKey {
  using Value = std::string;
  static Value defaultValue() { return {}; }
};
struct ResponderPathKey {
  using Value = std::optional<std::string>;
  static Value defaultValue() { return std::nullopt; }
};
struct ResponderComponentKey {
  using Value = std::optional<std::string>;
  static Value defaultValue() { return std::nullopt; }
};
struct ResponderNameKey {
  using Value = std::optional<std::string>;
  static Value defaultValue() { return std::nullopt; }
};

// The component name of a view from its type description: the first "<"-piece that is not
// "ModifiedContent" (else the whole text), then its first run of letters (else that piece).
// "ModifiedContent<Button<Text>, _PaddingLayout>" gives "Button", "Row2" gives "Row".
std::string getComponentName(std::string_view typeDescription);

// Extends the path and responder facts of the environment by one view and lays a data-bridge view
// over it.
class ViewPathModifier final : public platform::swiftui::ViewModifier {
 public:
  ViewPathModifier(std::string component, std::int64_t index, bool isResponder,
                   std::optional<std::string> name, std::optional<std::string> accessibilityId);
  void body(platform::swiftui::ModifiedContent& content) override;

 private:
  std::string component_;
  std::int64_t index_;
  bool isResponder_;
  std::optional<std::string> name_;
  std::optional<std::string> accessibilityId_;
};

// The representable that makes and refreshes one DataBridgeUIView.
class DataBridgeView final : public platform::swiftui::UIViewRepresentable {
 public:
  std::string pathInfo;
  std::string component;
  std::optional<std::string> responderPathInfo;
  std::optional<std::string> responderComponent;
  std::optional<std::string> name;
  std::optional<std::string> responderName;
  std::optional<std::string> accessibilityId;

  std::string typeName() const override { return "DataBridgeView"; }

  // A bridge view with a clear background that takes no touches, holding the seven fields.
  std::shared_ptr<platform::UIView> makeUIView() override;
  // Copies the fields again into a bridge view; any other view is left alone.
  void updateUIView(const std::shared_ptr<platform::UIView>& view) override;
};

// Marks a view as instrumented: applies a ViewPathModifier whose component is the view's own.
std::shared_ptr<platform::swiftui::View> instrumentUIKitBridge(
    std::shared_ptr<platform::swiftui::View> view, std::int64_t index, bool isResponder,
    std::optional<std::string> name = std::nullopt,
    std::optional<std::string> accessibilityId = std::nullopt);

}  // namespace qvx
