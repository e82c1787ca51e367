/*
 * Puts clear, untouchable UIViews over SwiftUI content so that code working on UIKit views can
 * recognise what to mask. A modifier function wraps a representable in an OverlayModifier, and
 * SwiftUI later calls makeUIView() to create the real view. Two signals are used: a marker view
 * carrying a mask kind, and a plain view carrying an accessibility identifier. quorvaneMasked()
 * takes the identifier path with the default masking key.
 */
#include "replay/QuorvaneSessionReplay/screenshots/swiftui_masking.h"

#include <utility>

namespace qvx::replay {

using platform::Id;

QVX_DEFINE_CLASS(QVSwiftUIMaskMarkerView, "QuorvaneSessionReplay.QVSwiftUIMaskMarkerView",
                 platform::UIView) {
  // Not available: the marker is made with its kind and colour only.
  builder.method("initWithFrame:", [](QVSwiftUIMaskMarkerView&, platform::CGRect) -> Id {
    return nullptr;
  });
  builder.method("initWithCoder:", [](QVSwiftUIMaskMarkerView&, const Id&) -> Id {
    return nullptr;
  });
}

std::shared_ptr<QVSwiftUIMaskMarkerView> QVSwiftUIMaskMarkerView::make(
    QVMaskKind kind, std::shared_ptr<platform::UIColor> colorOverride) {
  // No initialiser has run on the object yet, so the super send must come before the setters
  // below; a plain initWithFrame: would reach the override above and give nil.
  auto marker = platform::alloc<QVSwiftUIMaskMarkerView>(staticClass());
  // The UIView initialiser, past the marker's own unavailable one.
  platform::msgSendSuper<Id>(platform::UIView::staticClass(), marker, QVX_SEL("initWithFrame:"),
                             platform::CGRect{});
  marker->kind_ = kind;
  marker->colorOverride_ = std::move(colorOverride);
  marker->setBackgroundColor(platform::UIColor::clearColor());
  marker->setUserInteractionEnabled(false);
  return marker;
}

std::shared_ptr<platform::UIView> QVIdentifierView::makeUIView() {
  auto view = platform::UIView::make();
  view->setAccessibilityIdentifier(identifier_);
  view->setIsAccessibilityElement(true);
  view->setBackgroundColor(platform::UIColor::clearColor());
  view->setUserInteractionEnabled(false);
  return view;
}

void QVIdentifierView::updateUIView(const std::shared_ptr<platform::UIView>& view) {
  // SwiftUI keeps the same view across updates, so a changed identifier is written to it here. The
  // mask marker's update is empty, so its view keeps the kind it was made with.
  if (view) view->setAccessibilityIdentifier(identifier_);
}

std::shared_ptr<platform::UIView> QVSwiftUIMaskMarker::makeUIView() {
  return QVSwiftUIMaskMarkerView::make(kind_, colorOverride_);
}

namespace {

// Lays one representable over the modified view, centred.
class OverlayModifier final : public platform::swiftui::ViewModifier {
 public:
  explicit OverlayModifier(std::shared_ptr<platform::swiftui::UIViewRepresentable> overlay)
      : overlay_(std::move(overlay)) {}
  void body(platform::swiftui::ModifiedContent& content) override {
    content.overlay(overlay_, platform::swiftui::Alignment::center);
  }

 private:
  std::shared_ptr<platform::swiftui::UIViewRepresentable> overlay_;
};

}  // namespace

void qvMask(platform::swiftui::View& view, QVMaskKind kind,
            std::shared_ptr<platform::UIColor> color) {
  view.modifier(std::make_shared<OverlayModifier>(
      std::make_shared<QVSwiftUIMaskMarker>(kind, std::move(color))));
}

void quorvaneMasked(platform::swiftui::View& view) {
  // The overlay's identifier is the default key itself, so NotContainsDefaultMaskingKeyRule fails
  // on that view.
  qvAccessibilityIdentifier(view, kDefaultMaskingKey);
}

void qvAccessibilityIdentifier(platform::swiftui::View& view, std::string identifier) {
  view.modifier(std::make_shared<OverlayModifier>(
      std::make_shared<QVIdentifierView>(std::move(identifier))));
}

}  // namespace qvx::replay
