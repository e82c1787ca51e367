#pragma once

#include <memory>

namespace qvx {

class QVXDataPersistanceProtocol;

// The classic self-monitoring sink, as the shared state reaches it: it stores its events through
// the database manager that the shared state hands it.
class QVXSelfMonitoringProtocol {
 public:
  virtual ~QVXSelfMonitoringProtocol() = default;
  virtual void setDbManager(std::shared_ptr<QVXDataPersistanceProtocol> dbManager) = 0;
};

}  // namespace qvx
