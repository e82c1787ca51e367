#pragma once

#include "agent/ios-core/Persistence/Database/database_file_size_monitor.h"

namespace qvx {

// A size monitor that watches nothing, for tests of the event store that are not about trimming.
class InactiveDatabaseFileSizeMonitor final : public DatabaseFileSizeMonitor {
 public:
  bool isMonitoring() const override { return false; }
  void startMonitoring() override {}
  void stopMonitoring() override {}
};

}  // namespace qvx
