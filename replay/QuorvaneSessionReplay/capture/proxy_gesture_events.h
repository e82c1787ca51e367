#pragma once

#include <memory>

#include "agent/ios-core/Contracts/proxy_events.h"

namespace platform {
class UITouch;
}

namespace qvx::replay {

// Told of each phase of a touch the app receives.
class GestureEventsListener {
 public:
  virtual ~GestureEventsListener() = default;
  virtual void onTouchBegan(const std::shared_ptr<platform::UITouch>&) {}
  virtual void onTouchMoved(const std::shared_ptr<platform::UITouch>&) {}
  virtual void onTouchEnded(const std::shared_ptr<platform::UITouch>&) {}
};

// The fan-out of these events: each is passed to every listener, held weakly; adding one twice
// keeps one entry. Made once, empty, by its registration.
class ProxyGestureEvents : public qvx::ProxyEvents<GestureEventsListener>,
                           public GestureEventsListener {
 public:
  void onTouchBegan(const std::shared_ptr<platform::UITouch>& touch) override {
    for (const auto& listener : allListeners()) listener->onTouchBegan(touch);
  }
  void onTouchMoved(const std::shared_ptr<platform::UITouch>& touch) override {
    for (const auto& listener : allListeners()) listener->onTouchMoved(touch);
  }
  void onTouchEnded(const std::shared_ptr<platform::UITouch>& touch) override {
    for (const auto& listener : allListeners()) listener->onTouchEnded(touch);
  }
};

}  // namespace qvx::replay
