#pragma once

#include <memory>

#include "platform/uikit/ui_view.h"

namespace platform {

// A map view (class "MKMapView"), so far a bare view.
class MKMapView : public UIView {
  QVX_OBJECT(MKMapView)
 public:
  static std::shared_ptr<MKMapView> make(CGRect frame = {}) {
    return UIView::make<MKMapView>(staticClass(), frame);
  }

 protected:
  MKMapView() = default;
};

}  // namespace platform
