#pragma once

#include <memory>

#include "platform/uikit/ui_view.h"

namespace platform {

// A map view (class "MKMapView"). Runtime methods: initWithFrame: and initWithCoder: (its own,
// through UIView's), delegate and setDelegate: (held weakly).
class MKMapView : public UIView {
  QVX_OBJECT(MKMapView)
 public:
  static std::shared_ptr<MKMapView> make(CGRect frame = {}, Class* cls = nullptr) {
    return UIView::make<MKMapView>(cls ? cls : staticClass(), frame);
  }
  // alloc + initWithCoder:.
  static std::shared_ptr<MKMapView> makeWithCoder(const Id& coder, Class* cls = nullptr) {
    return std::dynamic_pointer_cast<MKMapView>(
        msgSend<Id>(alloc<MKMapView>(cls), QVX_SEL("initWithCoder:"), coder));
  }

  Id delegate() const { return send<Id>(QVX_SEL("delegate")); }
  void setDelegate(const Id& delegate) { send<void>(QVX_SEL("setDelegate:"), delegate); }
  // The stored slot, which the region driver messages.
  Id storedDelegate() const { return delegate_.lock(); }

  // The visible region moves: the stored delegate is sent mapView:regionWillChangeAnimated:,
  // mapViewDidChangeVisibleRegion: and mapView:regionDidChangeAnimated:, each only when it answers
  // respondsToSelector:.
  void simulateRegionChange(bool animated);

 protected:
  MKMapView() = default;

 private:
  Weak<Object> delegate_;
};

}  // namespace platform
