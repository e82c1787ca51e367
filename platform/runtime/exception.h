#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/values/value.h"

namespace platform {

// The platform's exception object: raised with a name, a reason and user info, caught with
// tryCatch (or a C++ catch of NSException).
class NSException : public std::exception {
 public:
  NSException(std::string name, std::string reason, ValueDict userInfo = {});

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const ValueDict& userInfo() const { return userInfo_; }
  // The call stack at the point of creation, one text per frame.
  const std::vector<std::string>& callStackSymbols() const { return callStack_; }
  std::string description() const { return reason_; }
  const char* what() const noexcept override { return what_.c_str(); }

  [[noreturn]] void raise() const { throw *this; }
  [[noreturn]] static void raise(std::string name, std::string reason, ValueDict userInfo = {});

 private:
  std::string name_;
  std::string reason_;
  ValueDict userInfo_;
  std::vector<std::string> callStack_;
  std::string what_;
};

extern const char* const NSInvalidArgumentException;
extern const char* const NSGenericException;
extern const char* const NSInternalInconsistencyException;
extern const char* const NSUnknownKeyException;
extern const char* const NSRangeException;

// Runs `block` and catches everything it throws: an NSException is returned as it is, any other
// C++ exception as an NSGenericException whose reason is its text. Nothing escapes, so a hook can
// never let an exception into the host app. Empty when the block returned normally.
std::optional<NSException> tryCatch(const std::function<void()>& block) noexcept;

}  // namespace platform
