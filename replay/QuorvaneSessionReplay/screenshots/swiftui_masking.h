#pragma once

#include <memory>
#include <string>

#include "platform/runtime/runtime.h"
#include "platform/swiftui/swiftui.h"
#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_view.h"

namespace qvx::replay {

// What a SwiftUI mask marker stands for.
enum class QVMaskKind { text = 0, image = 1, label = 2 };

// The invisible view a mask marker lays over SwiftUI content; the class conditions match it by
// its kind. Its UIKit initialisers (initWithFrame:, initWithCoder:) give nil: it is made with its
// kind and colour only.
class QVSwiftUIMaskMarkerView : public platform::UIView {
  QVX_OBJECT(QVSwiftUIMaskMarkerView)
 public:
  // With the zero frame, a clear background and user interaction off.
  static std::shared_ptr<QVSwiftUIMaskMarkerView> make(
      QVMaskKind kind, std::shared_ptr<platform::UIColor> colorOverride);
  QVMaskKind kind() const { return kind_; }
  // Stored as given; no step of the capture reads it.
  const std::shared_ptr<platform::UIColor>& colorOverride() const { return colorOverride_; }

 protected:
  QVSwiftUIMaskMarkerView() = default;

 private:
  QVMaskKind kind_ = QVMaskKind::text;
  std::shared_ptr<platform::UIColor> colorOverride_;
};

// The text that masks any view whose accessibility identifier (or React Native nativeID) holds it.
inline constexpr const char* kDefaultMaskingKey = "data-qvrum-mask";

// A representable that lays a plain view with an accessibility identifier over SwiftUI content;
// the view is an accessibility element, clear and untouchable.
class QVIdentifierView final : public platform::swiftui::UIViewRepresentable {
 public:
  explicit QVIdentifierView(std::string identifier) : identifier_(std::move(identifier)) {}
  const std::string& identifier() const { return identifier_; }
  std::shared_ptr<platform::UIView> makeUIView() override;
  void updateUIView(const std::shared_ptr<platform::UIView>& view) override;
  std::string typeName() const override { return "QVIdentifierView"; }

 private:
  std::string identifier_;
};

// A representable that lays a mask marker of a kind over SwiftUI content.
class QVSwiftUIMaskMarker final : public platform::swiftui::UIViewRepresentable {
 public:
  QVSwiftUIMaskMarker(QVMaskKind kind, std::shared_ptr<platform::UIColor> color)
      : kind_(kind), colorOverride_(std::move(color)) {}
  QVMaskKind kind() const { return kind_; }
  const std::shared_ptr<platform::UIColor>& colorOverride() const { return colorOverride_; }
  std::shared_ptr<platform::UIView> makeUIView() override;
  void updateUIView(const std::shared_ptr<platform::UIView>&) override {}
  std::string typeName() const override { return "QVSwiftUIMaskMarker"; }

 private:
  QVMaskKind kind_;
  std::shared_ptr<platform::UIColor> colorOverride_;
};

// The modifiers: each lays its representable over `view`, centred.
void qvMask(platform::swiftui::View& view, QVMaskKind kind,
            std::shared_ptr<platform::UIColor> color = nullptr);
void quorvaneMasked(platform::swiftui::View& view);
void qvAccessibilityIdentifier(platform::swiftui::View& view, std::string identifier);

}  // namespace qvx::replay
