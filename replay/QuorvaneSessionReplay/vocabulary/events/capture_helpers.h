#pragma once

#include <optional>
#include <vector>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/vocabulary/validator_error.h"

namespace qvx::replay {

// Appends `errors` to `result` in order, a ValidatorError replaced by the errors it carries (one
// level: a ValidatorError among those is appended as it is).
void flattenErrors(const std::vector<AnyError>& errors, std::vector<AnyError>& result);

// The earlier of two optional dates (the first when both are equal); an absent one yields the
// other.
std::optional<platform::Date> optionalDateLess(std::optional<platform::Date> first,
                                               std::optional<platform::Date> second);
// The later of two optional dates (the second when both are equal); an absent one yields the
// other.
std::optional<platform::Date> optionalDateGreaterOrEqual(std::optional<platform::Date> first,
                                                         std::optional<platform::Date> second);

}  // namespace qvx::replay
