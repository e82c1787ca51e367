#pragma once

#include <memory>
#include <utility>

namespace qvx::replay {

class LogRepository;

// Makes the operations that read and drop stored replay log lines.
// A placeholder: a later change fills in its operations.
class LogOperationFactory {
 public:
  explicit LogOperationFactory(std::shared_ptr<LogRepository> logRepository)
      : logRepository_(std::move(logRepository)) {}
  virtual ~LogOperationFactory() = default;

  LogOperationFactory(const LogOperationFactory&) = delete;
  LogOperationFactory& operator=(const LogOperationFactory&) = delete;

  const std::shared_ptr<LogRepository>& logRepository() const { return logRepository_; }

 private:
  std::shared_ptr<LogRepository> logRepository_;
};

}  // namespace qvx::replay
