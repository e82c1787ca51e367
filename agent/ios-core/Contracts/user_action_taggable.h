#pragma once

#include <string>

namespace qvx {

// An event that can carry the id of the user action it happened in.
class UserActionTaggable {
 public:
  virtual ~UserActionTaggable() = default;
  virtual void tag(const std::string& userActionId) = 0;
};

}  // namespace qvx
