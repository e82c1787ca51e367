#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/values/ns_error.h"

namespace qvx::replay {

// An error of the replay framework. Most are a case of one of its error enumerations: the
// enumeration's name, the case's position and its fixed description (the error's localized
// description, logged as such). A failure the platform reported (a transport error of the URL
// session) is carried unchanged. Thrown where an operation fails; handed to error callbacks.
class ReplayError : public std::exception {
 public:
  // `retryable`: the answer of the retry question where the enumeration has one; absent where it
  // does not.
  ReplayError(std::string enumName, std::int64_t code, std::string description,
              std::optional<bool> retryable = std::nullopt)
      : enumName_(std::move(enumName)),
        code_(code),
        description_(std::move(description)),
        retryable_(retryable) {}

  explicit ReplayError(platform::NSError platformError)
      : code_(platformError.code()),
        description_(platformError.localizedDescription()),
        platformError_(std::move(platformError)) {}

  // The enumeration's name ("ConnectionFactoryError"); empty for a platform error.
  const std::string& enumName() const { return enumName_; }
  std::int64_t code() const { return code_; }
  const std::string& description() const { return description_; }
  std::optional<bool> retryable() const { return retryable_; }
  const std::optional<platform::NSError>& platformError() const { return platformError_; }

  // The HTTP status code a server-error case carries; none for every other error.
  std::optional<std::int64_t> statusCode() const { return statusCode_; }
  ReplayError& setStatusCode(std::int64_t statusCode) {
    statusCode_ = statusCode;
    return *this;
  }

  bool is(const std::string& enumName, std::int64_t code) const {
    return enumName_ == enumName && code_ == code;
  }

  // The error as the object runtime carries it: domain "QuorvaneSessionReplay.<enumeration>", the
  // case's position as code and the description as localized description; a platform error as it
  // came.
  platform::NSError toNSError() const {
    if (platformError_) return *platformError_;
    return platform::NSError("QuorvaneSessionReplay." + enumName_, code_,
                             {{platform::NSLocalizedDescriptionKey, platform::Value(description_)}});
  }

  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string enumName_;
  std::int64_t code_ = 0;
  std::string description_;
  std::optional<bool> retryable_;
  std::optional<std::int64_t> statusCode_;
  std::optional<platform::NSError> platformError_;
};

// The error as a log line lists it: NSError(domain: "…", code: n) for a platform error,
// otherwise <Enumeration>(code: n).
inline std::string errorDebugForm(const ReplayError& error) {
  if (const auto& platformError = error.platformError()) {
    return "NSError(domain: \"" + platformError->domain() +
           "\", code: " + std::to_string(platformError->code()) + ")";
  }
  return error.enumName() + "(code: " + std::to_string(error.code()) + ")";
}

// A list of errors as a log line shows it: "[" + each errorDebugForm, separated by ", " + "]".
inline std::string errorListDescription(const std::vector<ReplayError>& errors) {
  std::string list;
  for (const auto& error : errors) {
    if (!list.empty()) list += ", ";
    list += errorDebugForm(error);
  }
  return "[" + list + "]";
}

}  // namespace qvx::replay
