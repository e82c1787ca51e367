/*
 * Adds up a view's errors under a lock and reports them without resetting the counters, so a later
 * summary includes everything an earlier one counted.
 */
#include "agent/ios-core/Context/view_summarizer.h"

namespace qvx {

bool isTrueFlag(const platform::ValueDict& attributes, const char* key) {
  const auto found = attributes.find(key);
  return found != attributes.end() && found->second.asBool() == std::optional<bool>(true);
}

void ViewSummarizer::includeEvent(const platform::ValueDict& attributes) {
  std::lock_guard guard(lock_);
  includeErrors(counters_, attributes);
}

ViewSummary ViewSummarizer::makeViewSummary(double endTime) {
  std::lock_guard guard(lock_);
  // Created at 100.0 and ended at 102.5 gives a duration of 2.5.
  return {createdAt_, endTime - createdAt_, counters_, crossPlatformFields_};
}

}  // namespace qvx
