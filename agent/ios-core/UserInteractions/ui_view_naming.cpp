/*
 * Finds the view at a point and describes it as a UIElement. findTargetView descends the tree to a
 * view that shows content, getViewId climbs from a view to the root to build its path, and
 * getViewName chooses between own text, mask text and type name; elementOf combines these. A
 * second search gathers the data-bridge views of a window and picks the smallest one over a point.
 * Nothing is cached, so results follow the view tree as it stands at the call.
 */
#include "agent/ios-core/UserInteractions/ui_view_naming.h"

#include <unordered_set>

#include "agent/ios-core/Context/data_bridge_ui_view.h"
#include "platform/text/trimming.h"
#include "platform/uikit/ui_content_views.h"
#include "platform/uikit/ui_controls.h"
#include "platform/uikit/ui_label.h"
#include "platform/uikit/ui_window.h"

namespace qvx::view_naming {
namespace {

// The left and top edges are inside, the right and bottom ones are not. A view from x 0 with width
// 100 contains 0 but not 100, so two adjacent views never both claim their shared edge.
bool contains(platform::CGRect rect, platform::CGPoint point) {
  return point.x >= rect.origin.x && point.y >= rect.origin.y &&
         point.x < rect.origin.x + rect.size.width && point.y < rect.origin.y + rect.size.height;
}

template <class T>
const T* as(const platform::UIView& view) {
  return dynamic_cast<const T*>(&view);
}

bool showsContent(const platform::UIView& view) {
  if (auto image = as<platform::UIImageView>(view); image && image->image()) return true;
  if (auto label = as<platform::UILabel>(view)) {
    if (auto text = label->text(); text && !text->empty()) return true;
  }
  if (view.backgroundColor()) return true;
  if (typeName(view) == "_UIVisualEffectBackdropView") return true;
  // A UIView's description includes the class of its layer, so this recognises image layers by
  // name where no view type gives them away.
  return view.description().find("ImageLayer") != std::string::npos;
}

// The view's own text, for the classes that show one (TextRepresentable); none for others.
std::optional<std::optional<std::string>> textRepresentation(const platform::UIView& view) {
  // There are two levels of absence: the outer none means the class has no text to show, an inner
  // none that it has but none is set. getViewName falls back to the type name for both.
  std::optional<std::string> text;
  if (auto button = as<platform::UIButton>(view)) {
    text = button->currentTitle();
  } else if (auto label = as<platform::UILabel>(view)) {
    text = label->text();
  } else if (auto textView = as<platform::UITextView>(view)) {
    text = textView->text();
  } else {
    return std::nullopt;
  }
  // Masking happens before the text leaves this function, so callers don't receive the original.
  // Absent text stays absent.
  if (text && isMasked(view)) text = kMaskedText;
  return text;
}

// The search resumes at the index of the erased marker, so markers that follow each other directly
// are all removed. The marker must not be empty, or the loop would not end.
void removeAll(std::string& text, std::string_view marker) {
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.erase(at, marker.size());
  }
}

}  // namespace

std::string typeName(const platform::UIView& view) {
  return platform::class_getTypeName(platform::object_getClass(&view));
}

// The point is in the coordinates of the given view, which is itself never returned. Later
// subviews are drawn in front, hence the reverse order. Each subview's descendants are tried
// before the subview itself, and one that yields nothing lets the search go on to the siblings
// behind it.
std::shared_ptr<platform::UIView> findTargetView(const platform::UIView& view,
                                                 platform::CGPoint point) {
  const auto subviews = view.subviews();
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    const platform::CGPoint inner = (*it)->convertPointFromView(point, &view);
    if (!contains((*it)->bounds(), inner)) continue;
    if (auto found = findTargetView(**it, inner)) return found;
    if (showsContent(**it)) return *it;
  }
  return nullptr;
}

// Builds the path from the leaf up by prepending a segment per view, with previousPath as its
// tail. A view with identifier "pay" that is the third subview of a root of type UIWindow gives
// "/UIWindow/pay[2]"; the root has no superview and so no index.
std::string getViewId(const platform::UIView& view, const std::optional<std::string>& previousPath) {
  std::string path = previousPath.value_or("");
  std::shared_ptr<const platform::UIView> keep;
  for (const platform::UIView* current = &view; current != nullptr;) {
    const auto superview = current->superview();
    std::string index;
    if (superview) {
      const auto siblings = superview->subviews();
      for (std::size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == current) {
          index = "[" + std::to_string(i) + "]";
          break;
        }
      }
    }
    std::string identifier = current->accessibilityIdentifier();
    // Markers are stripped so that masking a view doesn't alter the rest of its identifier in the
    // path. An identifier made up of a marker alone ends up empty and gives way to the type name.
    removeAll(identifier, kMaskMarker);
    removeAll(identifier, kRumMaskMarker);
    identifier = platform::trimmingWhitespaceAndNewlines(identifier);
    path = "/" + (identifier.empty() ? typeName(*current) : identifier) + index + path;
    // current is a raw pointer, so keep has to own the superview once the local shared pointer
    // goes out of scope at the end of this pass.
    keep = superview;
    current = superview.get();
  }
  return path;
}

bool containsMaskMarker(const std::string& text) {
  return text.find(kMaskMarker) != std::string::npos ||
         text.find(kRumMaskMarker) != std::string::npos;
}

bool isMasked(const platform::UIView& view) {
  // The secure input views: text fields and text views.
  if (auto input = as<platform::EditableText>(view); input && input->isSecureTextEntry()) return true;
  return containsMaskMarker(view.accessibilityIdentifier());
}

std::pair<std::string, UIElement::NameOrigin> getViewName(const platform::UIView& view) {
  const bool masked = isMasked(view);
  if (auto text = textRepresentation(view); text && *text) {
    return {**text, masked ? UIElement::NameOrigin::masked : UIElement::NameOrigin::text};
  }
  // A masked view without text of its own is named by its type but still reports origin masked.
  return {typeName(view), masked ? UIElement::NameOrigin::masked : UIElement::NameOrigin::component};
}

UIElement elementOf(const platform::UIView& view) {
  auto [name, origin] = getViewName(view);
  return UIElement{getViewId(view), {typeName(view)}, std::move(name), origin};
}

// Walks the tree with an explicit stack, so deep hierarchies don't use up the call stack. The last
// subview is popped first, so front siblings and their subtrees come before those behind them.
std::vector<std::shared_ptr<DataBridgeUIView>> collectQVIdentifierUIViews(
    const std::shared_ptr<platform::UIView>& root) {
  std::vector<std::shared_ptr<DataBridgeUIView>> found;
  if (!root) return found;
  std::vector<std::shared_ptr<platform::UIView>> stack{root};
  std::unordered_set<const platform::UIView*> visited;
  while (!stack.empty()) {
    auto view = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(view.get()).second) continue;
    if (auto bridge = std::dynamic_pointer_cast<DataBridgeUIView>(view)) found.push_back(bridge);
    for (auto& subview : view->subviews()) stack.push_back(std::move(subview));
  }
  return found;
}

std::shared_ptr<DataBridgeUIView> findMatchingDataBridgeUIViewInWindow(
    const platform::UIView& view, std::optional<platform::CGPoint> point) {
  const auto window = view.window();
  if (!window) return nullptr;
  // The point is in window coordinates; without one, the centre of the view is converted and used
  // instead.
  const platform::CGRect bounds = view.bounds();
  const platform::CGPoint searchPoint = point.value_or(view.convertPointToView(
      {bounds.size.width / 2, bounds.size.height / 2}, window.get()));
  std::shared_ptr<DataBridgeUIView> best;
  double bestArea = 0;
  for (auto& candidate : collectQVIdentifierUIViews(window)) {
    const platform::CGRect rect = candidate->convertRectToView(candidate->bounds(), window.get());
    if (!contains(rect, searchPoint)) continue;
    const double area = rect.size.width * rect.size.height;
    // The smallest covering view wins: of 200 by 100 (20000) and 50 by 40 (2000) the second is
    // taken. The strict comparison keeps the first one visited on a tie, which among siblings of
    // equal area is the front one.
    if (!best || area < bestArea) {
      best = std::move(candidate);
      bestArea = area;
    }
  }
  return best;
}

}  // namespace qvx::view_naming
