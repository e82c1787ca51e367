#pragma once

#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace qvx::replay {

// An error of any kind, as lists of collected errors hold them.
using AnyError = std::shared_ptr<const std::exception>;

// The masking validator's one error: a failure that carries the errors it collected.
class ValidatorError : public std::exception {
 public:
  explicit ValidatorError(std::vector<AnyError> errors) : errors_(std::move(errors)) {}
  const std::vector<AnyError>& errors() const { return errors_; }
  const char* what() const noexcept override { return "ValidatorError.failure"; }

 private:
  std::vector<AnyError> errors_;
};

}  // namespace qvx::replay
