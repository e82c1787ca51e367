#pragma once

#include <memory>
#include <utility>

#include "platform/uikit/cg_geometry.h"
#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"

namespace qvx::replay {

class CurrentTrackableInputDataSource;

// Records the keyboard coming and going (key "KeyboardEventLogic"). A placeholder that the keyboard
// capture fills in later.
class KeyboardEventLogic : public GatedCaptureLogic {
 public:
  KeyboardEventLogic(std::shared_ptr<EventTracker> eventTracker,
                     std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
                     std::shared_ptr<CurrentTrackableInputDataSource> currentTrackableInputDS,
                     std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate)
      : GatedCaptureLogic(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate)),
        currentTrackableInputDS_(std::move(currentTrackableInputDS)) {}

  const std::shared_ptr<CurrentTrackableInputDataSource>& currentTrackableInputDS() const {
    return currentTrackableInputDS_;
  }

  // The keyboard appeared with this end frame (screen coordinates); it went away.
  virtual void keyboardDidAppear(const platform::CGRect& frame) { (void)frame; }
  virtual void keyboardDidDisappear() {}

 private:
  std::shared_ptr<CurrentTrackableInputDataSource> currentTrackableInputDS_;
};

}  // namespace qvx::replay
