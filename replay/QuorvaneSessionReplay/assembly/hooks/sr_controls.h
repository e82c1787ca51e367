#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qvx::replay {

// The kinds of interface controls whose hooks can be installed, in case order.
enum class SRControls : std::uint8_t {
  application = 0,
  window,
  viewController,
  navigationController,
  datePicker,
  switch_,
  scrollView,
  tableView,
  alertView,
  webView,
  tabBar,
  mapView,
  keyboard,
  textField,
  lifecycle,
};

// Every case, in case order.
inline constexpr std::array<SRControls, 15> kAllSRControls = {
    SRControls::application,    SRControls::window,
    SRControls::viewController, SRControls::navigationController,
    SRControls::datePicker,     SRControls::switch_,
    SRControls::scrollView,     SRControls::tableView,
    SRControls::alertView,      SRControls::webView,
    SRControls::tabBar,         SRControls::mapView,
    SRControls::keyboard,       SRControls::textField,
    SRControls::lifecycle,
};

// The raw names, in case order.
inline constexpr std::array<std::string_view, 15> kSRControlsRawValues = {
    "Application", "Window",    "ViewController", "NavigationController",
    "DatePicker",  "Switch",    "ScrollView",     "TableView",
    "AlertView",   "WebView",   "TabBar",         "MapView",
    "Keyboard",    "TextField", "Lifecycle",
};

constexpr std::string_view rawValue(SRControls control) {
  return kSRControlsRawValues[static_cast<std::size_t>(control)];
}

// The kind whose raw name is exactly `raw`, or none.
constexpr std::optional<SRControls> srControls(std::string_view raw) {
  for (std::size_t i = 0; i < kSRControlsRawValues.size(); ++i) {
    if (kSRControlsRawValues[i] == raw) return static_cast<SRControls>(i);
  }
  return std::nullopt;
}

}  // namespace qvx::replay
