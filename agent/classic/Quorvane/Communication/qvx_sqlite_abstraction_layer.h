#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvx {

class QVXMeasurement;
class QVXSessionIdentificationProtocol;

// The classic SQLite store, as the beacon builder reads it.
class QVXSqliteAbstractionLayer {
 public:
  virtual ~QVXSqliteAbstractionLayer() = default;
  // The formatted crash report stored for the session; none when there is none or the store
  // cannot be read.
  virtual std::optional<std::string> getCrashReportForSessionIdentification(
      const QVXSessionIdentificationProtocol& session) = 0;
  // The stored, unsent measurements of the session whose enclosing tag is the tag, by start time.
  virtual std::vector<std::shared_ptr<QVXMeasurement>> getMeasurementsForSessionIdentification(
      const QVXSessionIdentificationProtocol& session, int32_t enclosingTag) = 0;
};

}  // namespace qvx
