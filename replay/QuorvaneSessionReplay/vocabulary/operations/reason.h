#pragma once

#include <cstdint>

namespace qvx::replay {

// Why the data of a session was dropped, as its reason beacon tells the server.
enum class Reason : std::uint8_t { fullStorage = 0, retentionTime = 1 };

}  // namespace qvx::replay
