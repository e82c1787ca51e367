#include "replay/QuorvaneSessionReplay/capture/ca_layer_settle_debouncer.h"

#include <array>
#include <utility>

namespace qvx::replay {

SettleWindow CALayerSettleDebouncer::settleWindow(std::string_view eventName) {
  static constexpr std::array<std::pair<std::string_view, SettleWindow>, 7> kSettleTable = {{
      {"keyboardShow", {64, 250, 1000}},
      {"keyboardHide", {64, 250, 1000}},
      {"deviceRotation", {64, 100, 1000}},
      {"inputFieldEditing", {64, 0, 250}},
      {"switchToggle", {64, 0, 250}},
      {"scroll", {64, 0, 250}},
      {"webViewLoad", {64, 100, 500}},
  }};
  for (const auto& [name, window] : kSettleTable) {
    if (name == eventName) return window;
  }
  return SettleWindow{64, 100, 500};
}

}  // namespace qvx::replay
