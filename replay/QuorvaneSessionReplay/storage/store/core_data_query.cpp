/*
 * Turns a query's filters and order rules into the predicate and sort descriptors that a Core Data
 * fetch request takes.
 */
#include "replay/QuorvaneSessionReplay/storage/store/core_data_query.h"

namespace qvx::replay {

// Filters are joined with AND, and the negation covers the whole: A and B give NOT (A AND B).
// Without filters every row matches, or none when negated.
std::shared_ptr<const platform::NSPredicate> CoreDataQuery::predicate() const {
  std::vector<std::shared_ptr<const platform::NSPredicate>> parts;
  parts.reserve(filters_.size());
  for (const DBFilter& filter : filters_) {
    parts.push_back(platform::NSPredicate::predicateWithFormat(
        filter.query, filter.arguments.value_or(platform::ValueArray{})));
  }
  std::shared_ptr<const platform::NSPredicate> all =
      parts.empty() ? platform::NSPredicate::predicateWithValue(true)
      : parts.size() == 1 ? parts.front()
                          : platform::NSPredicate::andPredicateWithSubpredicates(std::move(parts));
  return negatePredicate_ ? platform::NSPredicate::notPredicateWithSubpredicate(std::move(all))
                          : all;
}

std::optional<std::vector<platform::NSSortDescriptor>> CoreDataQuery::sortDescriptors() const {
  // No rules give none rather than an empty list, leaving the request unsorted.
  if (orderRules_.empty()) return std::nullopt;
  std::vector<platform::NSSortDescriptor> descriptors;
  descriptors.reserve(orderRules_.size());
  for (const DBOrderRule& rule : orderRules_) {
    descriptors.push_back(platform::NSSortDescriptor{rule.orderKey, rule.ascending});
  }
  return descriptors;
}

}  // namespace qvx::replay
