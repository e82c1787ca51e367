#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/ios-core/UserInteractions/ui_element.h"
#include "platform/uikit/ui_view.h"

namespace qvx {

class DataBridgeUIView;

// How the touch path names views: hit testing by visible content, view paths, names and masking.
// Everything reads the view hierarchy as it is at the call; main thread only.
namespace view_naming {

// The replacement of a masked text, and the markers that mask a view.
inline constexpr const char* kMaskedText = "***";
inline constexpr const char* kMaskMarker = "data-qv-mask";
inline constexpr const char* kRumMaskMarker = "data-qvrum-mask";

// The class name as the platform prints it, without module prefix.
std::string typeName(const platform::UIView& view);

// The deepest, front-most subview (never `view` itself) under `point` (in `view`'s coordinates)
// that shows content: an image layer, an image, a non-empty label text, a background colour, or
// a visual-effect backdrop. A subview that does not qualify hands over to its sibling behind it,
// not to its parent. Hidden state and touch enablement do not count.
std::shared_ptr<platform::UIView> findTargetView(const platform::UIView& view,
                                                 platform::CGPoint point);

// The path from the root to the view: "/UIWindow/UIView[0]/UIButton[2]", with the view's
// accessibility identifier (mask markers removed, trimmed) in place of its class name when one is
// left. `previousPath` is appended.
std::string getViewId(const platform::UIView& view,
                      const std::optional<std::string>& previousPath = std::nullopt);

// The text of a text-bearing view ("***" when masked), else the class name; with its origin.
std::pair<std::string, UIElement::NameOrigin> getViewName(const platform::UIView& view);

// Secure text entry, or a mask marker in the view's own accessibility identifier.
bool isMasked(const platform::UIView& view);
bool containsMaskMarker(const std::string& text);

// The element naming the view: its path, its class name, its name and origin.
UIElement elementOf(const platform::UIView& view);

// The smallest data-bridge view of the view's window whose frame holds the point (window
// coordinates; by default the centre of the view); on equal areas the one met first.
std::shared_ptr<DataBridgeUIView> findMatchingDataBridgeUIViewInWindow(
    const platform::UIView& view, std::optional<platform::CGPoint> point = std::nullopt);

// Every data-bridge view below `root` (included), front-most subtree first.
std::vector<std::shared_ptr<DataBridgeUIView>> collectQVIdentifierUIViews(
    const std::shared_ptr<platform::UIView>& root);

}  // namespace view_naming
}  // namespace qvx
