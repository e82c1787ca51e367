#pragma once

#include <atomic>
#include <memory>

#include "platform/runtime/ns_object.h"
#include "replay/QuorvaneSessionReplay/capture/proxy_view_controller_events.h"

namespace platform {
class URL;
class UIView;
}  // namespace platform

namespace qvx::replay {

class CurrentSessionDataSource;
class Event;
class EventTracker;
class Session;
class ReplayEventTriggerGating;

// Records the finished loads of one web view as `webLoadFinished` events with the page address: a
// page loaded before the web view's controller appeared is captured fullscreen, one loaded later
// as a partial capture of the web view (a file address ReplayLimits::kLocalPageDelaySeconds later,
// the choice made then). A navigation delegate target (webView:didFinishNavigation:, through the
// view's ProxyDelegate) and a listener of the view-controller fan-out; one per instrumented web
// view, kept by the view. Main thread.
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

  // Sets isVCAlreadyShown when the appeared controller encloses the web view.
  void didAppear(const ViewControllerMetadataRef& metadata) override;
  // Session, gate `webViewLoad`, the log line, the event and its capture.
  virtual void trackWebViewLoaded(const std::shared_ptr<platform::UIView>& webView,
                                  const platform::URL& url);

 protected:
  WebViewLogic() = default;

 private:
  void capture(const std::shared_ptr<Event>& event,
               const std::shared_ptr<Session>& session,
               const std::shared_ptr<platform::UIView>& webView);

 private:
  std::shared_ptr<EventTracker> eventTracker_;
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate_;
  platform::Weak<platform::UIView> webView_;
  std::atomic<bool> isVCAlreadyShown_{false};
};

}  // namespace qvx::replay
