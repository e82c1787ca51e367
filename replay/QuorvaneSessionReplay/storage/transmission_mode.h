#pragma once

#include <cstdint>

namespace qvx::replay {

// The networks over which replay data may be uploaded: any reachable network, or only one that is
// not cellular. Set by the app through the entry class; read by the upload.
enum class TransmissionMode : std::int16_t { anyNetwork = 0, wifiOnly = 1 };

}  // namespace qvx::replay
