#include "replay/QuorvaneSessionReplay/capture/web_view_logic.h"

#include <utility>

#include "platform/uikit/ui_view.h"

namespace qvx::replay {

QVX_DEFINE_CLASS(WebViewLogic, "QuorvaneSessionReplay.WebViewLogic", platform::NSObject) {
  (void)builder;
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

}  // namespace qvx::replay
