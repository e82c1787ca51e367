#include "replay/QuorvaneSessionReplay/capture/custom_logic.h"

#include "platform/foundation/threads/thread.h"
#include "replay/QuorvaneSessionReplay/core/Utility/sr_logger.h"

namespace qvx::replay {

std::optional<ReplayError> CustomLogic::trackCustomEvent(
    const std::string& name, const std::shared_ptr<platform::UIView>& view,
    const std::optional<platform::CGRect>& frame, bool takeScreenshot) {
  (void)name;
  (void)view;
  (void)frame;
  (void)takeScreenshot;
  if (!platform::Thread::isMainThread()) {
    SRLogger::log(LogCategory::tracking, "Track custom event has been executed out of mainThread",
                  LogLevel::severe, /*force=*/true, /*withThread=*/true);
    return TrackCustomEventError::error(TrackCustomEventError::notInMainThread);
  }
  return std::nullopt;
}

}  // namespace qvx::replay
