#pragma once

#include <cstdint>

namespace qvx::replay {

// The replay state of a session, as the sampling decides it.
enum class SessionState : std::uint16_t { trimCrash = 0, recording = 1, full = 2, fullCrash = 3 };

}  // namespace qvx::replay
