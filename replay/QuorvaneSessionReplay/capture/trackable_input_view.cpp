/*
 * Picks the text recorded for an input; secure entry is checked first, so its fixed mask applies
 * even when `masked` is false.
 */
#include "replay/QuorvaneSessionReplay/capture/trackable_input_view.h"

#include "replay/QuorvaneSessionReplay/screenshots/mask_input_value.h"

namespace qvx::replay {

std::string TrackableInputView::recordedValue(bool masked) const {
  std::string value = text();
  if (isSecureTextEntry()) return "***";
  if (masked) return maskInputValue(value);
  return value;
}

}  // namespace qvx::replay
