#include "replay/QuorvaneSessionReplay/capture/input_logic.h"

#include <utility>

#include "replay/QuorvaneSessionReplay/capture/trackable_input_view.h"

namespace qvx::replay {

QVX_DEFINE_CLASS(InputLogic, "QuorvaneSessionReplay.InputLogic", platform::NSObject) {
  (void)builder;
}

std::shared_ptr<InputLogic> InputLogic::make(
    std::shared_ptr<EventTracker> eventTracker,
    std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
    std::shared_ptr<ValidationProtocol> notMaskedValidator,
    std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate, platform::Class* cls) {
  auto logic = platform::create<InputLogic>(cls);
  logic->setCollaborators(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate));
  logic->notMaskedValidator_ = std::move(notMaskedValidator);
  return logic;
}

void InputLogic::endTracking(const TrackableInputView& input) { input.setInputLogic(nullptr); }

}  // namespace qvx::replay
