#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/values/date.h"

namespace qvx::replay {

class CurrentSessionDataSource;
class LogRepository;

// Writes lines of the replay log into the store, kept with their visit for upload.
class LogManager {
 public:
  LogManager(std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
             std::shared_ptr<LogRepository> logRepository)
      : currentSessionDataSource_(std::move(currentSessionDataSource)),
        logRepository_(std::move(logRepository)) {}
  virtual ~LogManager() = default;

  // Stores the line under `visitId` (a visit key: visitor id, "_", session text), or, when none
  // is given, under the current session's visit; without either nothing is stored. A line the
  // store refuses is lost without a word.
  virtual void addLog(const std::string& message, platform::Date time,
                      const std::optional<std::string>& visitId);

  const std::shared_ptr<CurrentSessionDataSource>& currentSessionDataSource() const {
    return currentSessionDataSource_;
  }
  const std::shared_ptr<LogRepository>& logRepository() const { return logRepository_; }

 private:
  std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource_;
  std::shared_ptr<LogRepository> logRepository_;
};

}  // namespace qvx::replay
