/*
 * Turns a date into integer nanoseconds.
 */
#include "agent/classic/Quorvane/Vocabulary/qvx_date.h"

#include <cmath>

namespace qvx {

int64_t qvx_nanosecondsSince1970(const platform::Date& date) {
  const double nanoseconds = date.timeIntervalSince1970() * 1000.0 * 1000.0 * 1000.0;
  // The limit lies just below 2^63 (about 9.22e18), keeping the cast defined.
  if (!std::isfinite(nanoseconds) || std::fabs(nanoseconds) >= 9.2e18) return 0;
  return static_cast<int64_t>(nanoseconds);
}

}  // namespace qvx
