#pragma once

#include <memory>
#include <vector>

#include "platform/uikit/ui_window.h"
#include "replay/QuorvaneSessionReplay/screenshots/divided_rectangle.h"

namespace qvx::replay {

// Which parts of a masked view's frame F (window coordinates) can be seen: the window is hit
// tested at F's centre and four corners, and the rectangles of the views found on top are taken
// out of F. Main thread only.
class OcclusionHitTestProtocol {
 public:
  virtual ~OcclusionHitTestProtocol() = default;
  // For a masked view: a hit on the target, a view inside it or one of its ancestors leaves F
  // uncovered.
  virtual std::vector<CGRect> uncoveredRectangles(const platform::UIView& target,
                                                  const std::shared_ptr<platform::UIWindow>& window,
                                                  CGRect frame) const = 0;
  // For the view owning a masked layer: a hit on an ancestor covers.
  virtual std::vector<CGRect> uncoveredRectanglesOfLayerOwner(
      const platform::UIView& target, const std::shared_ptr<platform::UIWindow>& window,
      CGRect frame) const = 0;
};

class OcclusionHitTest : public OcclusionHitTestProtocol {
 public:
  std::vector<CGRect> uncoveredRectangles(const platform::UIView& target,
                                          const std::shared_ptr<platform::UIWindow>& window,
                                          CGRect frame) const override;
  std::vector<CGRect> uncoveredRectanglesOfLayerOwner(
      const platform::UIView& target, const std::shared_ptr<platform::UIWindow>& window,
      CGRect frame) const override;

 private:
  std::vector<CGRect> test(const platform::UIView& target,
                           const std::shared_ptr<platform::UIWindow>& window, CGRect frame,
                           bool ancestorsUncover) const;
};

}  // namespace qvx::replay
