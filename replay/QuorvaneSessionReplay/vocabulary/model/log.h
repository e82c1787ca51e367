#pragma once

#include <string>
#include <utility>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/identified_model.h"

namespace qvx::replay {

// One replay log line kept for upload with its visit (the visit text: visitor id, "_", session
// text). Fixed when made.
class Log : public IdentifiedModel {
 public:
  Log(std::string visitId, platform::Date time, std::string value)
      : visitId_(std::move(visitId)), time_(time), value_(std::move(value)) {}

  const std::string& visitId() const { return visitId_; }
  platform::Date time() const { return time_; }
  const std::string& value() const { return value_; }

 private:
  const std::string visitId_;
  const platform::Date time_;
  const std::string value_;
};

}  // namespace qvx::replay
