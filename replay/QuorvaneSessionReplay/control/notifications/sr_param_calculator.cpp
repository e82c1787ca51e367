/*
 * Builds the short replay code as a string, appending marks in a fixed order, for a new session or
 * for a status update.
 */
#include "replay/QuorvaneSessionReplay/control/notifications/sr_param_calculator.h"

#include <string>

namespace qvx::replay {

namespace sr_param_detail {

platform::ValueDict parameters(std::string code) {
  return {{"sr", platform::Value(std::move(code))}};
}

}  // namespace sr_param_detail

platform::ValueDict SRParamCalculator::newSessionParameters(
    const SessionStateConfiguration& configuration) const {
  const bool screenRecording = configuration.screenRecordOptIn() == true;
  std::string code;
  if (!configuration.fullSessionConfigReceived()) {
    // Capture on with the crash-replay opt-in gives "1c"; capture off without it gives "0".
    code = configuration.isCaptureOn() ? "1" : "0";
    if (configuration.trimCrashReplayOptIn()) code += "c";
    return sr_param_detail::parameters(std::move(code));
  }
  code = "1";
  // Screen recording wins over the crash-replay opt-in: with both set the code is "1r3", with
  // crash replay alone "1c3", with neither "13".
  if (screenRecording) {
    code += "r";
  } else if (configuration.trimCrashReplayOptIn()) {
    code += "c";
  }
  code += "3";
  return sr_param_detail::parameters(std::move(code));
}

platform::ValueDict SRParamCalculator::statusUpdateParameters(
    const SessionStateConfiguration& configuration) const {
  const bool screenRecording = configuration.screenRecordOptIn() == true;
  const bool full = configuration.fullSessionConfigReceived();
  const bool trafficControl = configuration.trafficControlPercentage() > 0;
  std::string code =
      configuration.isCaptureOn() || trafficControl || configuration.crashEnabled() ? "1" : "0";
  if (configuration.trimCrashReplayOptIn() && !(full && screenRecording)) code += "c";
  if (full) {
    if (screenRecording) code += "r";
    if (configuration.crashEnabled()) code += "k";
    if (trafficControl) code += "f";
    // Full configuration, screen recording, crashes on, 50 percent and a failed draw give "1rkf2";
    // a pending draw adds nothing.
    if (screenRecording && configuration.diceResult() == DiceResult::failed) code += "2";
  }
  return sr_param_detail::parameters(std::move(code));
}

}  // namespace qvx::replay
