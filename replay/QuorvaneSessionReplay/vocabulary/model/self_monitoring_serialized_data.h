#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/identified_model.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/record_enumerations.h"

namespace qvx::replay {

// One serialised self-monitoring record waiting for upload, with its coded form: "visitId" (only
// when there is one), "creationTime" (seconds since 1970, a double), "data" and "type" (the raw
// value). The identifier is not part of the coded form; a decoded record gets a new one.
class SelfMonitoringSerializedData : public IdentifiedModel {
 public:
  SelfMonitoringSerializedData(std::optional<std::string> visitId, platform::Date creationTime,
                               std::string data,
                               SelfMonitoringType type = SelfMonitoringType::screenshotMetrics)
      : visitId_(std::move(visitId)),
        creationTime_(creationTime),
        data_(std::move(data)),
        type_(type) {}

  const std::optional<std::string>& visitId() const { return visitId_; }
  platform::Date creationTime() const { return creationTime_; }
  const std::string& data() const { return data_; }
  SelfMonitoringType type() const { return type_; }

  platform::ValueDict encode() const;
  // Reads the coded form: "visitId" may be missing or null; the other three are required, of
  // their kinds, and "type" must be a known raw value. Throws a ReplayError carrying the
  // platform's coder error (NSCocoaErrorDomain 4865 for a missing key, 4864 for a wrong value).
  static std::shared_ptr<SelfMonitoringSerializedData> decode(const platform::ValueDict& coded);

 private:
  const std::optional<std::string> visitId_;
  const platform::Date creationTime_;
  const std::string data_;
  const SelfMonitoringType type_;
};

}  // namespace qvx::replay
