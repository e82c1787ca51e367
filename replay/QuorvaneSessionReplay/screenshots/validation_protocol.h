#pragma once

#include <memory>
#include <optional>

#include "platform/runtime/object.h"
#include "platform/uikit/ui_view.h"

namespace qvx::replay {

enum class ValidationPriority { high = 0, low = 1 };

// One screenshot rule, or a validator of rules (validators nest). validate() returns when the
// input passes and throws the rule's error (a ReplayError, or a ValidatorError with several) when
// it fails; a wrong kind of input throws ValidationError.invalidInput. Rules are values: copy()
// gives an independent copy. Main thread.
class ValidationProtocol {
 public:
  virtual ~ValidationProtocol() = default;
  virtual std::shared_ptr<ValidationProtocol> copy() const = 0;
  virtual ValidationPriority priority() const { return ValidationPriority::low; }
  virtual void validate(const platform::Id& input) const = 0;

  // The verdict on a view: none when it passes (shown) or is only exempt by the non-masked list
  // (with one ALL line naming its identifier), false when a masking rule fails (masked), true for
  // any other failure (not captured).
  std::optional<bool> verdict(const platform::UIView& view) const;
};

}  // namespace qvx::replay
