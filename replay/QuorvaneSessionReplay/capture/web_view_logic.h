#pragma once

#include <atomic>
#include <memory>

#include "platform/runtime/ns_object.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"

namespace platform {
class UIView;
}

namespace qvx::replay {

class CurrentSessionDataSource;
class EventTracker;
class ReplayEventTriggerGating;

// Records the loads of one web view, a navigation delegate (through the view's ProxyDelegate) and
// a listener of the view-controller fan-out; one per instrumented web view, kept by its caller. A
// placeholder that the web-view capture fills in later.
class WebViewLogic : public platform::NSObject, public ViewControllerEventsListener {
  QVX_OBJECT(WebViewLogic)
 public:
  static std::shared_ptr<WebViewLogic> make(
      std::shared_ptr<EventTracker> eventTracker,
      std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
      std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate);

  const std::shared_ptr<EventTracker>& eventTracker() const { return eventTracker_; }
  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }
  const std::shared_ptr<ReplayEventTriggerGating>& replayEventTriggerGate() const {
    return replayEventTriggerGate_;
  }

  // The web view, held weakly; empty at creation.
  std::shared_ptr<platform::UIView> webView() const { return webView_.lock(); }
  void setWebView(const std::shared_ptr<platform::UIView>& webView) { webView_ = webView; }
  // Whether the web view's view controller has appeared; false at creation.
  bool isVCAlreadyShown() const { return isVCAlreadyShown_.load(); }

 protected:
  WebViewLogic() = default;

 private:
  std::shared_ptr<EventTracker> eventTracker_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate_;
  platform::Weak<platform::UIView> webView_;
  std::atomic<bool> isVCAlreadyShown_{false};
};

}  // namespace qvx::replay
