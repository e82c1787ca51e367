#pragma once

#include <cstdint>

namespace qvx::replay {

// The shared count of upload retries, as the send and sync factories and the error handler hold
// it.
class RetryManager {
 public:
  virtual ~RetryManager() = default;
  virtual std::int64_t currentNumberOfRetries() const = 0;
  virtual void setCurrentNumberOfRetries(std::int64_t retries) = 0;
  virtual std::int64_t numberOfMaxRetries() const = 0;
};

}  // namespace qvx::replay
