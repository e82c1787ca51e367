/*
 * Turns a web view's finished navigation into a load event and chooses how much of the screen to
 * capture for it. The navigation callback drops loads that are still running or have no address,
 * then passes the rest to trackWebViewLoaded, which needs a current session and the gate's
 * consent. The capture is partial once the controller around the web view has appeared, and
 * fullscreen before that. didAppear records this in a flag, for which the web view must have been
 * set beforehand.
 */
#include "replay/QuorvaneSessionReplay/capture/web_view_logic.h"

#include <utility>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/url.h"
#include "platform/uikit/ui_view.h"
#include "platform/webkit/wk_web_view.h"
#include "replay/QuorvaneSessionReplay/capture/capture_flow.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/capture/view_controller_resolution.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

QVX_DEFINE_CLASS(WebViewLogic, "QuorvaneSessionReplay.WebViewLogic", platform::NSObject) {
  builder.protocol("WKNavigationDelegate");
  builder.method("webView:didFinishNavigation:",
                 [](WebViewLogic& self, const platform::Id& webViewObject, const platform::Id&) {
                   const auto webView = std::dynamic_pointer_cast<platform::WKWebView>(webViewObject);
                   // Another load still running finishes later.
                   if (!webView || webView->isLoading()) return;
                   const auto url = webView->url();
                   if (!url) return;
                   self.trackWebViewLoaded(webView, *url);
                 });
}

std::shared_ptr<WebViewLogic> WebViewLogic::make(
    std::shared_ptr<EventTracker> eventTracker,
    std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
    std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate) {
  auto logic = platform::create<WebViewLogic>();
  logic->eventTracker_ = std::move(eventTracker);
  logic->currentSessionDataSource_ = std::move(currentSessionDataSource);
  logic->replayEventTriggerGate_ = std::move(replayEventTriggerGate);
  return logic;
}

// Only ever raises the flag; an unrelated controller's appearance leaves it as it was. With no web
// view set, or one already destroyed, nothing happens.
void WebViewLogic::didAppear(const ViewControllerMetadataRef& metadata) {
  const auto webView = webView_.lock();
  if (webView && isEnclosingControllerOf(*webView, metadata)) isVCAlreadyShown_ = true;
}

void WebViewLogic::trackWebViewLoaded(const std::shared_ptr<platform::UIView>& webView,
                                      const platform::URL& url) {
  auto session = currentSessionDataSource_ ? currentSessionDataSource_->currentSession() : nullptr;
  if (!session || !webView) return;
  // Asked after the session check, because evaluate can forward the event to the listener: without
  // a session nothing is forwarded either. A missing gate stops the capture as a denial does.
  if (!replayEventTriggerGate_ || !replayEventTriggerGate_->evaluate(ReplayEventTrigger::webViewLoad)) {
    return;
  }
  SRLogger::log(LogCategory::tracking, "Tracking webView loaded event in " + typeName(*webView),
                LogLevel::all);
  // The flag describes the web view held in webView_. If another one has loaded, or none is held,
  // the flag does not apply to it and the capture becomes fullscreen.
  if (webView_.lock() != webView) isVCAlreadyShown_ = false;
  auto event = std::make_shared<WebViewLoadEvent>(url.absoluteString());
  // The event is created at load time, but capture reads the flag after the delay: a controller
  // that appears in between turns a fullscreen capture into a partial one. The queued block holds
  // this object, the event, the session and the web view strongly until it has run.
  if (url.isFileURL()) {
    // A local page draws a moment after it has loaded; the choice of capture is made then.
    platform::DispatchQueue::main()->asyncAfter(
        ReplayLimits::kLocalPageDelaySeconds,
        [self = std::static_pointer_cast<WebViewLogic>(this->self()), event,
         session = std::move(session), webView] { self->capture(event, session, webView); });
    return;
  }
  capture(event, session, webView);
}

void WebViewLogic::capture(const std::shared_ptr<Event>& event,
                           const std::shared_ptr<Session>& session,
                           const std::shared_ptr<platform::UIView>& webView) {
  if (!eventTracker_) return;
  if (isVCAlreadyShown_) {
    capturePartial(*eventTracker_, event, session, webView, std::nullopt, false, nullptr);
  } else {
    eventTracker_->trackFullscreen(event, session, nullptr, nullptr);
  }
}

}  // namespace qvx::replay
