#pragma once

#include <memory>

#include "platform/runtime/ns_object.h"
#include "replay/QuorvaneSessionReplay/capture/capture_logic.h"

namespace qvx::replay {

class TrackableInputView;
class ValidationProtocol;

// Records one editing of a text input, which keeps it as its inputLogic from the start of the
// editing to its end; made by TrackersFactory::makeInputLogic(). A placeholder that the text-input
// capture fills in later: ending the editing only detaches the logic from its input.
class InputLogic : public platform::NSObject, public GatedCaptureLogic {
  QVX_OBJECT(InputLogic)
 public:
  static std::shared_ptr<InputLogic> make(
      std::shared_ptr<EventTracker> eventTracker,
      std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
      std::shared_ptr<ValidationProtocol> notMaskedValidator,
      std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate,
      platform::Class* cls = nullptr);

  const std::shared_ptr<ValidationProtocol>& notMaskedValidator() const {
    return notMaskedValidator_;
  }

  // Editing of `input` began (the logic is already its inputLogic), its text changed, it ended.
  virtual void startTracking(const TrackableInputView& input) { (void)input; }
  virtual void textDidChange(const TrackableInputView& input) { (void)input; }
  virtual void endTracking(const TrackableInputView& input);

 protected:
  InputLogic() = default;

 private:
  std::shared_ptr<ValidationProtocol> notMaskedValidator_;
};

}  // namespace qvx::replay
