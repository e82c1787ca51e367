#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/values/date.h"
#include "replay/QuorvaneSessionReplay/storage/visit_id.h"

namespace qvx::replay {

class CurrentSessionDataSource;
class LogRepository;

// Writes lines of the replay log, stored with a visit.
class LogManager {
 public:
  LogManager(std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
             std::shared_ptr<LogRepository> logRepository)
      : currentSessionDataSource_(std::move(currentSessionDataSource)),
        logRepository_(std::move(logRepository)) {}
  virtual ~LogManager() = default;

  // Stores the line for `visitId`, or for the current session's visit when none is given; nothing
  // is stored when there is neither. A placeholder until the log storage lands: it stores nothing
  // yet.
  virtual void addLog(const std::string& message, platform::Date time,
                      const std::optional<VisitId>& visitId) {
    (void)message;
    (void)time;
    (void)visitId;
  }

  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }
  const std::shared_ptr<LogRepository>& logRepository() const { return logRepository_; }

 private:
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<LogRepository> logRepository_;
};

}  // namespace qvx::replay
