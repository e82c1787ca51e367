#pragma once

#include <cstdint>

#include "platform/foundation/values/value.h"

namespace qvx {

// The six error counters that views and user actions keep; equal when all six are.
struct ErrorSummary {
  std::int64_t errorCount = 0;
  std::int64_t errorExceptionCount = 0;
  std::int64_t errorHttp4xxCount = 0;
  std::int64_t errorHttp5xxCount = 0;
  std::int64_t errorHttpOtherCount = 0;
  std::int64_t errorRequestOtherCount = 0;

  bool operator==(const ErrorSummary&) const = default;
};

// Counts the errors of one enriched event: its error and exception flags, and for a web request
// its status class (another status only when the request failed) or, without a status, a failed
// or erroneous request. Flags count only as the Boolean true.
void includeErrors(ErrorSummary& summary, const platform::ValueDict& attributes);

}  // namespace qvx
