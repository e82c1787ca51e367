#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvx {

class QVXMeasurement;
class QVXSessionIdentificationProtocol;

using QVXMeasurementList = std::vector<std::shared_ptr<QVXMeasurement>>;

// The reads of the classic store that the actions and the beacon builder make, below the store
// itself (QVXSqliteAbstractionLayer implements them; QVXGlobals hands the store out as them).
class QVXStoredMeasurementReads {
 public:
  virtual ~QVXStoredMeasurementReads() = default;
  // Unsent measurements of the session enclosed by the tag (all with a tag below 0); empty when
  // they cannot be read.
  virtual QVXMeasurementList getMeasurementsForSessionIdentification(
      const QVXSessionIdentificationProtocol& session, int32_t enclosingTag) = 0;
  virtual std::optional<std::string> getCrashReportForSessionIdentification(
      const QVXSessionIdentificationProtocol& session) = 0;
};

}  // namespace qvx
