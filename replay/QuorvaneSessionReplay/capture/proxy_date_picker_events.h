#pragma once

#include <memory>

#include "agent/ios-core/Contracts/proxy_events.h"

namespace qvx::replay {

// Told when a date picker is made or its value changes. The messages come with the date-picker
// hooks, which a later change adds.
class DatePickerEventsListener {
 public:
  virtual ~DatePickerEventsListener() = default;
};

// The fan-out of these events: each is passed to every listener, held weakly; adding one twice
// keeps one entry. Made once, empty, by its registration.
class ProxyDatePickerEvents : public qvx::ProxyEvents<DatePickerEventsListener>,
                              public DatePickerEventsListener {};

}  // namespace qvx::replay
