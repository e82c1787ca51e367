#pragma once

#include <memory>
#include <utility>

#include "platform/uikit/cg_geometry.h"
#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"

namespace qvx::replay {

// Records the changes of SwiftUI lists, which the agent reports as view changes: one `loadTable`
// event per change, captured ReplayLimits::kListReloadDelaySeconds later as the list's frame of
// the key window. No gate. One per process. Main thread.
class SwiftUITableReloadLogic : public SessionCaptureLogic {
 public:
  SwiftUITableReloadLogic(std::shared_ptr<EventTracker> eventTracker,
                          std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource)
      : SessionCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource)) {}

  // A list changed; `frame` is where it lies in window coordinates. Without a session or a key
  // window nothing is recorded or logged.
  virtual void listDidChange(const platform::CGRect& frame);
};

}  // namespace qvx::replay
