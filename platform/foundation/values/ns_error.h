#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/values/value.h"

namespace platform {

// User-information keys of an error.
inline constexpr const char* NSLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* NSLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
// The error (or, from an exception, the exception's name) that caused this one.
inline constexpr const char* NSUnderlyingErrorKey = "NSUnderlying";
// A text or value for developers, not shown to users.
inline constexpr const char* NSDebugDescriptionErrorKey = "NSDebugDescription";
// The URL a URL-loading error is about (its absolute text).
inline constexpr const char* NSURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";

// An error value: a domain, a code and user information, with the localized texts read from it.
class NSError {
 public:
  NSError(std::string domain, int64_t code, ValueDict userInfo = {});

  const std::string& domain() const { return domain_; }
  int64_t code() const { return code_; }
  const ValueDict& userInfo() const { return userInfo_; }

  // The text under NSLocalizedDescriptionKey, else "The operation couldn’t be completed.
  // (<domain> error <code>.)".
  std::string localizedDescription() const;
  // The text under NSLocalizedFailureReasonErrorKey; none without one.
  std::optional<std::string> localizedFailureReason() const;
  // The text under NSURLErrorFailingURLStringErrorKey; none without one.
  std::optional<std::string> failingURLString() const;
  std::string description() const;

 private:
  std::string domain_;
  int64_t code_;
  ValueDict userInfo_;
};

}  // namespace platform
