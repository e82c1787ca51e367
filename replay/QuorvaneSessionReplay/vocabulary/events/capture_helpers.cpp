/*
 * Flattens nested validation errors into one list and picks between two optional dates. Both date
 * functions go through the same chooser and differ only in the comparison they pass, which also
 * settles ties.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/events/capture_helpers.h"

#include <functional>

namespace qvx::replay {

namespace {

// The second date when `holds(second, first)`, else the first; an absent date yields the other.
std::optional<platform::Date> chooseOptionalDate(
    std::optional<platform::Date> first, std::optional<platform::Date> second,
    const std::function<bool(const platform::Date&, const platform::Date&)>& holds) {
  if (!first) return second;
  if (!second) return first;
  // The second date is the left operand, so on equal dates std::less is false and keeps the first,
  // while std::greater_equal is true and takes the second.
  return holds(*second, *first) ? second : first;
}

}  // namespace

void flattenErrors(const std::vector<AnyError>& errors, std::vector<AnyError>& result) {
  for (const AnyError& error : errors) {
    // A null error also fails this cast, so it is appended like a plain one.
    if (const auto* validatorError = dynamic_cast<const ValidatorError*>(error.get())) {
      result.insert(result.end(), validatorError->errors().begin(), validatorError->errors().end());
    } else {
      result.push_back(error);
    }
  }
}

std::optional<platform::Date> optionalDateLess(std::optional<platform::Date> first,
                                               std::optional<platform::Date> second) {
  return chooseOptionalDate(first, second, std::less<platform::Date>());
}

std::optional<platform::Date> optionalDateGreaterOrEqual(std::optional<platform::Date> first,
                                                         std::optional<platform::Date> second) {
  return chooseOptionalDate(first, second, std::greater_equal<platform::Date>());
}

}  // namespace qvx::replay
