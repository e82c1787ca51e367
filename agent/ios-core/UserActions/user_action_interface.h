#pragma once

#include <optional>
#include <string>

#include "platform/foundation/values/value.h"

namespace qvx {

// The manual user actions of the core module, by instance id.
class UserActionInterface {
 public:
  virtual ~UserActionInterface() = default;
  virtual void completeManualUserActionWithId(const std::optional<std::string>& id) = 0;
  virtual bool getCompleteAutomaticallyWithId(const std::optional<std::string>& id) = 0;
  virtual void setCompleteAutomaticallyWithId(const std::optional<std::string>& id,
                                              bool enabled) = 0;
  virtual void addEventPropertyWithId(const std::optional<std::string>& id,
                                      const std::optional<std::string>& key,
                                      const platform::Value& value) = 0;
};

}  // namespace qvx
