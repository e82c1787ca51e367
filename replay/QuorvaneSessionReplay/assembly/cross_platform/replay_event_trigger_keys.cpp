/*
 * Publishes the trigger names as class methods of the object runtime. A single table pairs each
 * method name with the static function that answers it, and one loop registers the pairs, so a
 * further trigger needs only one more pair here besides its function in the class.
 */
#include "replay/QuorvaneSessionReplay/assembly/cross_platform/replay_event_trigger_keys.h"

namespace qvx::replay {

QVX_DEFINE_CLASS(QVXReplayEventTriggerKeys, "QVXReplayEventTriggerKeys", platform::NSObject) {
  using Keys = QVXReplayEventTriggerKeys;
  // In the order of the class.
  for (auto [name, key] :
       {std::pair{"deviceRotation", &Keys::deviceRotation},
        std::pair{"viewDisplay", &Keys::viewDisplay},
        std::pair{"alertOrDialog", &Keys::alertOrDialog}, std::pair{"scroll", &Keys::scroll},
        std::pair{"webViewLoad", &Keys::webViewLoad}, std::pair{"tableReload", &Keys::tableReload},
        std::pair{"appForeground", &Keys::appForeground},
        std::pair{"appBackground", &Keys::appBackground},
        std::pair{"inputFieldEditing", &Keys::inputFieldEditing},
        std::pair{"keyboardShow", &Keys::keyboardShow},
        std::pair{"keyboardHide", &Keys::keyboardHide},
        std::pair{"mapRegionChange", &Keys::mapRegionChange},
        std::pair{"datePickerChange", &Keys::datePickerChange},
        std::pair{"switchToggle", &Keys::switchToggle}}) {
    // The lambda holds its own copy of the function pointer, since the method is called long after
    // the loop variable is gone.
    builder.classMethod(name, [key = key](platform::Class*) { return key(); });
  }
}

}  // namespace qvx::replay
