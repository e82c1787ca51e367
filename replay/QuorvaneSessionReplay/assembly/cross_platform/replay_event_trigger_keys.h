#pragma once

#include <string>

#include "platform/runtime/class_builder.h"
#include "platform/runtime/ns_object.h"

namespace qvx::replay {

// The names of the replay event triggers, as the trigger listener receives them, published for
// cross-platform layers (runtime class "QVXReplayEventTriggerKeys", one read-only class property
// per trigger, each answering its own name).
class QVXReplayEventTriggerKeys : public platform::NSObject {
  QVX_OBJECT(QVXReplayEventTriggerKeys)
 public:
  static std::string deviceRotation() { return "deviceRotation"; }
  static std::string viewDisplay() { return "viewDisplay"; }
  static std::string alertOrDialog() { return "alertOrDialog"; }
  static std::string scroll() { return "scroll"; }
  static std::string webViewLoad() { return "webViewLoad"; }
  static std::string tableReload() { return "tableReload"; }
  static std::string appForeground() { return "appForeground"; }
  static std::string appBackground() { return "appBackground"; }
  static std::string inputFieldEditing() { return "inputFieldEditing"; }
  static std::string keyboardShow() { return "keyboardShow"; }
  static std::string keyboardHide() { return "keyboardHide"; }
  static std::string mapRegionChange() { return "mapRegionChange"; }
  static std::string datePickerChange() { return "datePickerChange"; }
  static std::string switchToggle() { return "switchToggle"; }

 protected:
  QVXReplayEventTriggerKeys() = default;
};

}  // namespace qvx::replay
