#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/values/value.h"

namespace platform {
class NSException;
}

namespace qvx {

// The data objects of the public event calls: each operation stores its value (range checks,
// dropped fields and their log lines are the object's own) and answers the object to go on with.

class CustomEventData {
 public:
  virtual ~CustomEventData() = default;
  virtual std::shared_ptr<CustomEventData> withDuration(double duration) = 0;
  virtual std::shared_ptr<CustomEventData> addEventProperty(const std::optional<std::string>& key,
                                                            const platform::Value& value) = 0;
};

class ExceptionEventData {
 public:
  virtual ~ExceptionEventData() = default;
  virtual std::shared_ptr<ExceptionEventData> addEventProperty(
      const std::optional<std::string>& key, const platform::Value& value) = 0;
};

class SessionPropertyEventData {
 public:
  virtual ~SessionPropertyEventData() = default;
  virtual std::shared_ptr<SessionPropertyEventData> addEventProperty(
      const std::optional<std::string>& key, const platform::Value& value) = 0;
};

}  // namespace qvx
