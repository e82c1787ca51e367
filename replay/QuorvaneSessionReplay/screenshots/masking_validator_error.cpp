/*
 * Pairs each masking reason with its fixed text and builds the error from the shared name, the
 * case number and that text.
 */
#include "replay/QuorvaneSessionReplay/screenshots/masking_validator_error.h"

namespace qvx::replay {

ReplayError MaskingValidatorError::error(Case which) {
  switch (which) {
    case containsDefaultMaskingKey:
      return ReplayError(kName, which, "View contains default masking key");
    case containsReactNativeMaskingNativeID:
      return ReplayError(kName, which, "View contains React Native masking nativeID");
    case containsNonMaskedKey:
      return ReplayError(kName, which, "View contains non-masked key");
    case containsMaskedKey:
      return ReplayError(kName, which, "View contains masked key");
    case maskedView:
      return ReplayError(kName, which, "View type is masked");
    case maskedLayer:
      return ReplayError(kName, which, "Layer type is masked");
  }
  // Reached only for a number outside the six cases, which an enumeration with a fixed underlying
  // type can hold; the number is still passed on.
  return ReplayError(kName, which, "");
}

}  // namespace qvx::replay
