#pragma once

#include <memory>
#include <utility>

#include "platform/uikit/cg_geometry.h"
#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"

namespace qvx::replay {

// Records the reloads of lists the agent reports as view changes. A placeholder that the list
// capture fills in later.
class SwiftUITableReloadLogic : public SessionCaptureLogic {
 public:
  SwiftUITableReloadLogic(std::shared_ptr<EventTracker> eventTracker,
                          std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource)
      : SessionCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource)) {}

  // A list changed; `frame` is where it lies in window coordinates.
  virtual void listDidChange(const platform::CGRect& frame) { (void)frame; }
};

}  // namespace qvx::replay
