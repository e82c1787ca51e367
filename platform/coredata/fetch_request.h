#pragma once

// Fetch requests, sort descriptors and predicates of an object-graph store.
//
// Predicate formats know: `key == %@`, `key = %@`, `key != %@`, `key IN %@` (the argument a list),
// a key path over one to-one relationship (`dbSession.visitorId`), AND / &&, OR / ||, NOT / !,
// parentheses, TRUEPREDICATE and FALSEPREDICATE. Every "%@" takes the next argument as a value;
// nothing of an argument ever becomes part of the store's statements. Keys are checked against
// the entity when the request runs.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/values/value.h"

namespace platform {

class NSPredicate {
 public:
  enum class Kind { truePredicate, falsePredicate, comparison, andPredicate, orPredicate, notPredicate };
  enum class Operator { equal, notEqual, in };

  // Raises NSInvalidArgumentException for a format it cannot read, a missing or unused argument,
  // or an IN whose argument is no list.
  static std::shared_ptr<const NSPredicate> predicateWithFormat(std::string_view format,
                                                                ValueArray arguments = {});
  static std::shared_ptr<const NSPredicate> predicateWithValue(bool value);
  static std::shared_ptr<const NSPredicate> comparison(std::string keyPath, Operator op, Value value);
  static std::shared_ptr<const NSPredicate> andPredicateWithSubpredicates(
      std::vector<std::shared_ptr<const NSPredicate>> subpredicates);
  static std::shared_ptr<const NSPredicate> orPredicateWithSubpredicates(
      std::vector<std::shared_ptr<const NSPredicate>> subpredicates);
  static std::shared_ptr<const NSPredicate> notPredicateWithSubpredicate(
      std::shared_ptr<const NSPredicate> subpredicate);

  Kind kind() const { return kind_; }
  const std::string& keyPath() const { return keyPath_; }
  Operator op() const { return op_; }
  const Value& value() const { return value_; }
  const std::vector<std::shared_ptr<const NSPredicate>>& subpredicates() const { return subpredicates_; }
  // A readable form ("visitorId == \"A\" AND NOT type IN {1, 2}").
  std::string predicateFormat() const;

 private:
  Kind kind_ = Kind::truePredicate;
  std::string keyPath_;
  Operator op_ = Operator::equal;
  Value value_;
  std::vector<std::shared_ptr<const NSPredicate>> subpredicates_;
};

struct NSSortDescriptor {
  std::string key;  // an attribute, or one to-one hop ("dbSession.sessionId")
  bool ascending = true;
};

class NSFetchRequest {
 public:
  explicit NSFetchRequest(std::string entityName) : entityName_(std::move(entityName)) {}
  const std::string& entityName() const { return entityName_; }

  // None: every row of the entity and its sub-entities.
  std::shared_ptr<const NSPredicate> predicate;
  // None: no order. An empty list is not the same as none, though it orders nothing either.
  std::optional<std::vector<NSSortDescriptor>> sortDescriptors;
  // 0: no limit.
  std::size_t fetchLimit = 0;

 private:
  std::string entityName_;
};

}  // namespace platform
