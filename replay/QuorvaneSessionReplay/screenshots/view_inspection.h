#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/ui_responder.h"
#include "platform/uikit/ui_view.h"
#include "platform/uikit/ui_view_controller.h"

namespace qvx::replay {

using platform::CGRect;
using platform::UIView;
using platform::UIViewController;

// The unqualified name of an object's dynamic class ("ListController", not "App.ListController").
std::string typeName(const platform::Object& object);
// iOS 26 or later: the capture draws the view hierarchy and SwiftUI hosts its views in wrappers.
bool isIOS26OrLater();
// The view's bounds in window coordinates.
CGRect windowRect(const UIView& view);

// The first view controller on the chain of next responders, starting at the receiver's next
// responder; none when the chain ends without one. A view's owning controller.
std::shared_ptr<UIViewController> owningViewController(const platform::UIResponder& responder);
// Like owningViewController(), but none as soon as the receiver or a responder on the way is a
// window.
std::shared_ptr<UIViewController> enclosingViewController(const platform::UIResponder& responder);

// Hidden, or any translucency (alpha below 1.0). On iOS 26 or later a "HostedViewWrapper" is
// never hidden or translucent.
bool isHiddenOrTranslucent(const UIView& view);
// Hidden, or fully transparent (alpha 0.0 or less); the same exemption.
bool isHiddenOrFullyTransparent(const UIView& view);
// The view draws something opaque of its own: an image layer, an image, a label's text, an opaque
// background or a blur backdrop.
bool hasOpaqueContent(const UIView& view);
// The view or one of its ancestors is an alert controller's view.
bool isInsideAlertController(const UIView& view);
// The window rectangle of the first "NavigationBarContentView" subview; the view's own without.
CGRect navigationBarContentRect(const UIView& view);

// The owner filter: with `ownerTypeName`, only views whose owning controller has that type name
// take part (each level of a tree is filtered on its own).
using OwnerFilter = std::optional<std::string>;

// The chrome of a tab bar, navigation or alert controller: the first tab bar, navigation bar
// content or alert view found depth first; the zero rectangle without one.
CGRect barRect(const UIView& view, const OwnerFilter& ownerTypeName);
// The union of the visible content below the view (the zero rectangle takes part). With
// `lastSubviewOnly`, a view without content of its own answers with its front-most subview's.
CGRect contentRect(const UIView& view, const OwnerFilter& ownerTypeName, bool lastSubviewOnly);

// What visibleContent() finds: the union of the content, the depth of the first content view
// (0: none yet) and that view.
struct VisibleContent {
  CGRect rect;
  int firstContentDepth = 0;
  std::shared_ptr<UIView> firstView;
};
VisibleContent visibleContent(const UIView& view, const OwnerFilter& ownerTypeName, int depth,
                              int firstContentDepth, std::shared_ptr<UIView> firstView);

}  // namespace qvx::replay
