#pragma once

#include <memory>

#include "agent/ios-core/Contracts/proxy_events.h"

namespace platform {
class UIDatePicker;
}

namespace qvx::replay {

// Told when a date picker is made or its value changes.
class DatePickerEventsListener {
 public:
  virtual ~DatePickerEventsListener() = default;
  virtual void onDatePickerInit(const std::shared_ptr<platform::UIDatePicker>&) {}
  virtual void onValueChanged(const std::shared_ptr<platform::UIDatePicker>&) {}
};

// The fan-out of these events: each is passed to every listener, held weakly; adding one twice
// keeps one entry. Made once, empty, by its registration.
class ProxyDatePickerEvents : public qvx::ProxyEvents<DatePickerEventsListener>,
                              public DatePickerEventsListener {
 public:
  void onDatePickerInit(const std::shared_ptr<platform::UIDatePicker>& picker) override {
    for (const auto& listener : allListeners()) listener->onDatePickerInit(picker);
  }
  void onValueChanged(const std::shared_ptr<platform::UIDatePicker>& picker) override {
    for (const auto& listener : allListeners()) listener->onValueChanged(picker);
  }
};

}  // namespace qvx::replay
