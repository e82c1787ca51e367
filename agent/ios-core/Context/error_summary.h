#pragma once

#include <cstdint>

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

}  // namespace qvx
