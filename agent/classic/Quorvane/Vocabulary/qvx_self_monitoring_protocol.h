#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {
class NSException;
}

namespace qvx {

class QVXDataPersistanceProtocol;

// The classic self-monitoring sink: reports of the agent's own problems, stored as measurements
// through the database manager that the shared state hands it.
class QVXSelfMonitoringProtocol {
 public:
  virtual ~QVXSelfMonitoringProtocol() = default;
  virtual void setDbManager(std::shared_ptr<QVXDataPersistanceProtocol> dbManager) = 0;
  // 1 when the event was not stored, -5 for a missing name, else the agent's status.
  virtual int32_t monitoringEventWithName(const std::string& name,
                                          const std::optional<std::string>& payload) = 0;
  // Reports a caught exception under the name; answers as monitoringEventWithName.
  virtual int32_t monitoringException(const platform::NSException& exception,
                                      const std::string& name) = 0;
};

}  // namespace qvx
