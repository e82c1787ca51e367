#pragma once

#include "platform/foundation/values/value.h"

namespace qvx {

// Adds an event that belongs to the active or a recently finished user action to that action's
// error summary; does not change the attributes. Implemented by the user-action controller.
class UserActionErrorSummarizing {
 public:
  virtual ~UserActionErrorSummarizing() = default;
  virtual void includeEvent(const platform::ValueDict& attributes) = 0;
};

}  // namespace qvx
