#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"

namespace platform {
class Class;
}

namespace qvx::replay {

// A list of validations, itself a validation, over inputs of one class (views unless told
// otherwise). It runs the high-priority rules first (the first that passes ends in success), then
// the low ones in order up to the first failure; a single collected error is thrown as it is,
// several as one ValidatorError. A copy copies every element.
class Validator final : public ValidationProtocol {
 public:
  explicit Validator(std::vector<std::shared_ptr<ValidationProtocol>> validations,
                     platform::Class* elementClass = nullptr);

  const std::vector<std::shared_ptr<ValidationProtocol>>& validations() const {
    return validations_;
  }

  std::shared_ptr<ValidationProtocol> copy() const override;
  void validate(const platform::Id& input) const override;

 private:
  std::vector<std::shared_ptr<ValidationProtocol>> validations_;
  platform::Class* elementClass_;
};

}  // namespace qvx::replay
