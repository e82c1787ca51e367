#pragma once

#include <optional>

#include "platform/foundation/values/value.h"
#include "platform/uikit/cg_geometry.h"

namespace platform {

// A rectangle as a value of a notification's userInfo (the platform's NSValue with a CGRect): the
// text "{{x, y}, {width, height}}", each number in its shortest form.
Value valueWithCGRect(const CGRect& rect);

// The rectangle of a value made by valueWithCGRect; none for any other value, text of another
// shape included.
std::optional<CGRect> cgRectValue(const Value& value);

}  // namespace platform
