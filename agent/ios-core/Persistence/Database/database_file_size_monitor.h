#pragma once

namespace qvx {

// Watches the size of the event database file and trims it when it grows too large.
class DatabaseFileSizeMonitor {
 public:
  virtual ~DatabaseFileSizeMonitor() = default;
  virtual bool isMonitoring() const = 0;
  virtual void startMonitoring() = 0;
  virtual void stopMonitoring() = 0;
};

}  // namespace qvx
