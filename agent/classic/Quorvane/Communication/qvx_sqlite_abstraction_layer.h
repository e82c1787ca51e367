#pragma once

#include <optional>
#include <string>

namespace qvx {

class QVXSessionIdentificationProtocol;

// The classic SQLite store, as the beacon builder reads it.
class QVXSqliteAbstractionLayer {
 public:
  virtual ~QVXSqliteAbstractionLayer() = default;
  // The formatted crash report stored for the session; none when there is none or the store
  // cannot be read.
  virtual std::optional<std::string> getCrashReportForSessionIdentification(
      const QVXSessionIdentificationProtocol& session) = 0;
};

}  // namespace qvx
