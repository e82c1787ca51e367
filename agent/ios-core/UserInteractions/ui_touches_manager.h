#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/ios-core/Contracts/screen_provider_protocol.h"
#include "agent/ios-core/UserInteractions/ui_element.h"
#include "platform/uikit/ui_touch.h"

namespace qvx {

class DataBridgeUIView;

// The records of ended touches, read and pruned by the touch sequence coordinator.
class UITouchesManagerProtocol {
 public:
  virtual ~UITouchesManagerProtocol() = default;
  // Records the touch when it has ended and lies on a view that shows content.
  virtual void processTouch(const platform::UITouch& touch) = 0;
  virtual std::vector<PositionedTouch> getTouches() const = 0;
  virtual void removeTouch(const std::string& identifier) = 0;
  virtual void removeTouchByObjectId(const void* touchObjectId) = 0;
};

// Names each ended touch after the element under it (a data-bridge view's declared element when
// one covers the point) and keeps it, in recording order, until the coordinator removes it. Main
// thread only; no lock.
class UITouchesManager final : public UITouchesManagerProtocol {
 public:
  UITouchesManager(std::shared_ptr<ScreenProviderProtocol> screenProvider,
                   std::shared_ptr<TimelineProtocol> timeline);

  void processTouch(const platform::UITouch& touch) override;
  std::vector<PositionedTouch> getTouches() const override { return touches_; }
  void removeTouch(const std::string& identifier) override;
  void removeTouchByObjectId(const void* touchObjectId) override;

  // The element and responder for a touched view at a point in window coordinates.
  std::pair<UIElement, std::optional<UIElement>> getUIElement(
      const platform::UIView& touched, platform::CGPoint touchPosition,
      const platform::UIView* responderView) const;

 private:
  std::pair<UIElement, std::optional<UIElement>> getUIElementFromDataBridge(
      const DataBridgeUIView& bridge, const platform::UIView& touched) const;
  std::pair<UIElement, std::optional<UIElement>> getUIElementFromUIView(
      const platform::UIView& touched, const platform::UIView* responderView) const;

  std::vector<PositionedTouch> touches_;
  std::shared_ptr<ScreenProviderProtocol> screenProvider_;
  std::shared_ptr<TimelineProtocol> timeline_;
};

}  // namespace qvx
