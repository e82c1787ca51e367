// The software renderer behind drawViewHierarchyInRect:afterScreenUpdates: and renderInContext:.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/uikit/ca_layer.h"
#include "platform/uikit/cg_context.h"
#include "platform/uikit/ui_content_views.h"
#include "platform/uikit/ui_graphics.h"
#include "platform/uikit/ui_label.h"
#include "platform/uikit/ui_view.h"

namespace platform {

namespace {

// A 5 x 7 font: seven rows of five bits (the highest bit is the left column). Lower-case letters
// are drawn as capitals; any other character that is not a blank is drawn as a full box.
const std::array<std::uint8_t, 7>* glyphOf(char c) {
  static const std::array<std::uint8_t, 7> kDigits[10] = {
      {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
      {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
      {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
      {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
      {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};
  static const std::array<std::uint8_t, 7> kLetters[26] = {
      {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},
      {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C},
      {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},
      {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
      {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},
      {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
      {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},
      {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},
      {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},
      {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
      {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},
      {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},
      {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}};
  static const std::array<std::uint8_t, 7> kBox = {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F};
  if (c >= '0' && c <= '9') return &kDigits[c - '0'];
  if (c >= 'A' && c <= 'Z') return &kLetters[c - 'A'];
  if (c >= 'a' && c <= 'z') return &kLetters[c - 'a'];
  if (c == ' ' || c == '\t' || c == '\n') return nullptr;
  return &kBox;
}

// Draws `text` from the left edge of `bounds`, vertically centred, each font pixel a square of
// `dot` points, clipped to the bounds.
void drawText(CGContext& context, const std::string& text, const UIColor* color, CGRect bounds,
              double dot) {
  context.saveGState();
  context.clipToRect(bounds);
  context.setFillColor(color);
  const double top = std::floor((bounds.size.height - 7 * dot) / 2);
  double left = 0;
  std::vector<CGRect> dots;
  for (char c : text) {
    if (const auto* glyph = glyphOf(c)) {
      for (int row = 0; row < 7; ++row) {
        for (int column = 0; column < 5; ++column) {
          if ((*glyph)[row] & (0x10 >> column)) {
            dots.push_back(CGRectMake(left + column * dot, top + row * dot, dot, dot));
          }
        }
      }
    }
    left += 6 * dot;
    if (left > bounds.size.width) break;
  }
  context.fillRects(dots);
  context.restoreGState();
}

// The font pixel size for a point size: one point per 8 points of type, at least one.
double dotSize(const UIFont* font) {
  const double points = font ? font->pointSize() : 17.0;
  return std::max(1.0, std::round(points / 8.0));
}

void drawViewContent(CGContext& context, const UIView& view) {
  const CGRect bounds = view.bounds();
  if (const auto background = view.backgroundColor()) {
    context.setFillColor(background.get());
    context.fillRect(bounds);
  }
  if (const auto* imageView = dynamic_cast<const UIImageView*>(&view)) {
    if (const auto image = imageView->image(); image && image->bitmap()) {
      context.drawBitmap(*image->bitmap(), bounds);
    }
  }
  if (const auto* label = dynamic_cast<const UILabel*>(&view)) {
    if (const auto text = label->text()) {
      const auto color = label->textColor() ? label->textColor() : UIColor::blackColor();
      drawText(context, *text, color.get(), bounds, dotSize(label->font().get()));
    }
  }
  // A search bar's text is drawn by its search field, a subview.
  const auto* editable = dynamic_cast<const EditableText*>(&view);
  if (editable && !dynamic_cast<const UISearchBar*>(&view)) {
    if (const auto text = editable->text()) {
      // Secure entry shows dots in place of the characters.
      const std::string shown =
          editable->isSecureTextEntry() ? std::string(text->size(), '*') : *text;
      const auto color = editable->textColor() ? editable->textColor() : UIColor::blackColor();
      drawText(context, shown, color.get(), bounds, dotSize(nullptr));
    }
  }
}

// Only what can be seen is drawn: a layer's own drawing (background, contents, border) stays
// within its bounds and a view's within the view's bounds, so either is left out when its
// rectangle lies outside the clip; a layer that clips to bounds outside the clip is left out with
// its sublayers.
void renderLayer(CGContext& context, const CALayer& layer, bool skipUnrendered, bool isRoot) {
  if (layer.isHidden() || !(layer.opacity() > 0)) return;
  if (skipUnrendered && layer.isKindOfClass(unrenderedLayerClass())) return;
  const auto view = std::dynamic_pointer_cast<UIView>(layer.delegate());
  context.saveGState();
  if (!isRoot) context.translateCTM(layer.frame().origin.x, layer.frame().origin.y);
  // The bounds origin goes to the frame's top-left corner: a scrolled view shows its content
  // moved by the offset.
  const CGRect bounds = layer.bounds();
  context.translateCTM(-bounds.origin.x, -bounds.origin.y);
  const bool layerShows = context.intersectsClip(bounds);
  if (!layerShows && view && view->clipsToBounds()) {
    context.restoreGState();
    return;
  }
  context.setAlpha(context.alpha() * std::min(1.0, layer.opacity()));
  if (view && view->clipsToBounds()) context.clipToRect(bounds);
  if (const auto background = layer.backgroundColor(); background && layerShows) {
    context.setFillColor(background.get());
    context.fillRect(bounds);
  }
  if (const auto contents = layer.contents(); contents && contents->bitmap() && layerShows) {
    context.drawBitmap(*contents->bitmap(), bounds);
  }
  if (view && context.intersectsClip(view->bounds())) drawViewContent(context, *view);
  for (const auto& sublayer : layer.sublayers()) {
    renderLayer(context, *sublayer, skipUnrendered, false);
  }
  if (layer.borderWidth() > 0 && layer.borderColor() && layerShows) {
    const double w = std::min({layer.borderWidth(), bounds.size.width, bounds.size.height});
    context.setFillColor(layer.borderColor().get());
    const double x = bounds.origin.x;
    const double y = bounds.origin.y;
    context.fillRects({CGRectMake(x, y, bounds.size.width, w),
                       CGRectMake(x, y + bounds.size.height - w, bounds.size.width, w),
                       CGRectMake(x, y + w, w, bounds.size.height - 2 * w),
                       CGRectMake(x + bounds.size.width - w, y + w, w, bounds.size.height - 2 * w)});
  }
  context.restoreGState();
}

}  // namespace

Class* unrenderedLayerClass() { return CALayer::classNamed("QVXUnrenderedTestLayer"); }

void CALayer::renderInContext(CGContext& context) const {
  renderLayer(context, *this, true, true);
}

bool UIView::drawViewHierarchyInRect(CGRect rect, bool afterScreenUpdates) const {
  (void)afterScreenUpdates;
  CGContext* context = UIGraphicsGetCurrentContext();
  if (context == nullptr || !layer_) return false;
  context->saveGState();
  context->translateCTM(rect.origin.x, rect.origin.y);
  renderLayer(*context, *layer_, false, true);
  context->restoreGState();
  return true;
}

void UIView::animateWithDuration(double duration, double delay, std::uint64_t options,
                                 const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
  (void)options;
  if (animations) animations();
  if (!completion) return;
  const double after = std::max(0.0, (std::isfinite(duration) ? duration : 0.0) +
                                         (std::isfinite(delay) ? delay : 0.0));
  DispatchQueue::main()->asyncAfter(after, [completion = std::move(completion)] {
    completion(true);
  });
}

std::shared_ptr<UIColor> UIView::tintColor() const {
  for (auto view = std::static_pointer_cast<const UIView>(self()); view; view = view->superview()) {
    if (view->tintColor_) return view->tintColor_;
  }
  return UIColor::colorWithRed(0.0, 122.0 / 255.0, 1.0, 1.0);
}

}  // namespace platform
