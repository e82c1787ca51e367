#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "replay/QuorvaneSessionReplay/screenshots/validation_protocol.h"

namespace qvx::replay {

// A list of validations, itself a validation. A copy copies every element.
class Validator final : public ValidationProtocol {
 public:
  explicit Validator(std::vector<std::shared_ptr<ValidationProtocol>> validations)
      : validations_(std::move(validations)) {}

  const std::vector<std::shared_ptr<ValidationProtocol>>& validations() const {
    return validations_;
  }

  std::shared_ptr<ValidationProtocol> copy() const override {
    std::vector<std::shared_ptr<ValidationProtocol>> copied;
    copied.reserve(validations_.size());
    for (const auto& validation : validations_) {
      copied.push_back(validation ? validation->copy() : nullptr);
    }
    return std::make_shared<Validator>(std::move(copied));
  }

 private:
  std::vector<std::shared_ptr<ValidationProtocol>> validations_;
};

}  // namespace qvx::replay
