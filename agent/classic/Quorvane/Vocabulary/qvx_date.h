#pragma once

#include <cstdint>

#include "platform/foundation/values/date.h"

namespace qvx {

// The date as whole nanoseconds since 1970: seconds times 1000.0 three times, truncated toward
// zero (0 for a date outside the signed 64-bit range).
int64_t qvx_nanosecondsSince1970(const platform::Date& date);

}  // namespace qvx
