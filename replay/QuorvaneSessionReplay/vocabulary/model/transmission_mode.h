#pragma once

#include <cstdint>
#include <optional>

namespace qvx::replay {

// The networks over which replay data may be uploaded: any reachable network, or only one that is
// not cellular. Set by the app through the entry class; read by the upload.
enum class TransmissionMode : std::int16_t { anyNetwork = 0, wifiOnly = 1 };

// The mode of a raw value; nothing but 0 and 1.
constexpr std::optional<TransmissionMode> transmissionModeFromRawValue(std::int16_t raw) {
  if (raw < 0 || raw > 1) return std::nullopt;
  return static_cast<TransmissionMode>(raw);
}

}  // namespace qvx::replay
