#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/ns_object.h"

namespace platform {

// An archive reader passed to initWithCoder:. It holds lists of objects by key, as an archive
// written by a storyboard would; a class's initWithCoder: reads the keys it knows and answers nil
// when what it needs is missing or of the wrong class.
class NSCoder : public NSObject {
  QVX_OBJECT(NSCoder)
 public:
  void encodeObjects(std::vector<Id> objects, const std::string& key) {
    objects_[key] = std::move(objects);
  }
  // The list under `key`, or none.
  std::optional<std::vector<Id>> decodeObjectsForKey(const std::string& key) const {
    const auto found = objects_.find(key);
    if (found == objects_.end()) return std::nullopt;
    return found->second;
  }

 protected:
  NSCoder() = default;

 private:
  std::map<std::string, std::vector<Id>> objects_;
};

}  // namespace platform
