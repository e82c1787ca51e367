#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

// The outcome of reading or writing a coded form (JSON, property list): a value, or the message
// of the error that stopped it. Never throws on its own; value() on a failure is a programming
// error (std::logic_error).
template <class T>
class CodingResult {
 public:
  CodingResult(T value) : value_(std::move(value)) {}
  static CodingResult failure(std::string message) {
    CodingResult r;
    r.error_ = std::move(message);
    return r;
  }

  bool ok() const noexcept { return value_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const std::string& error() const noexcept { return error_; }

  const T& value() const& {
    check();
    return *value_;
  }
  T& value() & {
    check();
    return *value_;
  }
  T&& value() && {
    check();
    return std::move(*value_);
  }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  // The value, or nothing on a failure.
  std::optional<T> optional() const& { return value_; }
  std::optional<T> optional() && { return std::move(value_); }

 private:
  CodingResult() = default;
  void check() const {
    if (!value_) throw std::logic_error("CodingResult::value() on a failure: " + error_);
  }
  std::optional<T> value_;
  std::string error_;
};

}  // namespace platform
