#pragma once

#include "platform/uikit/ui_view.h"

namespace platform {

// Bare view classes that apps subclass and that take associated values (custom names). They add
// nothing to UIView; each is a runtime class of its own name. Made with UIView::make<T>(cls), e.g.
// UIView::make<UIControl>(UIControl::staticClass()).
class UIControl : public UIView {
  QVX_OBJECT(UIControl)
 protected:
  UIControl() = default;
};

class UITableViewCell : public UIView {
  QVX_OBJECT(UITableViewCell)
 protected:
  UITableViewCell() = default;
};

class UICollectionViewCell : public UIView {
  QVX_OBJECT(UICollectionViewCell)
 protected:
  UICollectionViewCell() = default;
};

}  // namespace platform
