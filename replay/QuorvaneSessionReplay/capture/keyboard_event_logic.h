#pragma once

#include <memory>
#include <utility>

#include "platform/uikit/cg_geometry.h"
#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"

namespace qvx::replay {

class CurrentTrackableInputDataSource;

// Records the keyboard coming and going (key "KeyboardEventLogic"), each time as two events: the
// keyboard's own (keyboardShow with its frame, captured from the part of the window the keyboard
// leaves free; or keyboardHide) and a displayView event for the screen as it now looks. While a
// password is being typed (secure entry now or earlier in the same editing) the displayView event
// is photographed only if the partial capture allows it. Main thread; no state between calls.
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

  // The keyboard appeared with this end frame (screen coordinates). Nothing is recorded when the
  // gate refuses keyboardShow, no session runs or there is no window.
  virtual void keyboardDidAppear(const platform::CGRect& frame);
  // The keyboard went away: keyboardHide, then displayView, both of the whole window, under the
  // same conditions with keyboardHide.
  virtual void keyboardDidDisappear();

 private:
  std::shared_ptr<CurrentTrackableInputDataSource> currentTrackableInputDS_;
};

}  // namespace qvx::replay
