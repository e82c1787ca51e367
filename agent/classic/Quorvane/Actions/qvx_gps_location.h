#pragma once

#include <cstdint>

#include "platform/runtime/object.h"

namespace qvx {

// Keeps the app's location (a CLLocation) for the classic beacon and the core's events, when the
// agent behaviour allows capturing it. Answers the agent status; 1 when not allowed, -5 for no
// location object.
int32_t QVXSetGpsLocation(const platform::Id& location);

}  // namespace qvx
