#pragma once

#include <memory>

namespace qvx::replay {

// One screenshot validation or validation rule. The validators and rules are values: copy()
// gives an independent copy of the whole value. A placeholder until the screenshot capture lands:
// the checks themselves come with it.
class ValidationProtocol {
 public:
  virtual ~ValidationProtocol() = default;
  virtual std::shared_ptr<ValidationProtocol> copy() const = 0;
};

}  // namespace qvx::replay
