#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvx::replay {

// The replay state of a session, as the sampling decides it. The raw value (signed 16 bits) is
// what the object store keeps.
enum class SessionState : std::int16_t { trimCrash = 0, recording = 1, full = 2, fullCrash = 3 };

// The state of a stored raw value; nothing outside 0 to 3.
constexpr std::optional<SessionState> sessionStateFromRawValue(std::int16_t raw) {
  if (raw < 0 || raw > 3) return std::nullopt;
  return static_cast<SessionState>(raw);
}

// The state's text in log lines.
constexpr std::string_view description(SessionState state) {
  switch (state) {
    case SessionState::trimCrash:
      return "Trim Crash";
    case SessionState::recording:
      return "Recording";
    case SessionState::full:
      return "Full";
    case SessionState::fullCrash:
      return "Full crash";
  }
  return "";
}

}  // namespace qvx::replay
