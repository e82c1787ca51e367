#pragma once

#include <memory>
#include <utility>
#include <variant>

#include "replay/QuorvaneSessionReplay/storage/operations/get_all_logs_operation.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/operation_factory.h"

namespace qvx::replay {

class LogRepository;

// The work on stored replay log lines that LogOperationFactory builds, one case each.
class LogOperationType : public OperationType {
 public:
  // The lines of one visit (GetAllLogsOperation).
  struct GetAll {
    VisitId visitId;
    GetAllLogsOperation::Handler handler;
  };

  using Case = std::variant<GetAll>;

  explicit LogOperationType(Case value) : case_(std::move(value)) {}
  const Case& value() const { return case_; }
  Case& value() { return case_; }

  static LogOperationType getAll(VisitId visitId, GetAllLogsOperation::Handler handler) {
    return LogOperationType(GetAll{std::move(visitId), std::move(handler)});
  }

 private:
  Case case_;
};

// Makes the operations on stored replay log lines over its log repository.
class LogOperationFactory {
 public:
  using OperationKind = LogOperationType;

  explicit LogOperationFactory(std::shared_ptr<LogRepository> logRepository)
      : logRepository_(std::move(logRepository)) {}
  virtual ~LogOperationFactory() = default;

  LogOperationFactory(const LogOperationFactory&) = delete;
  LogOperationFactory& operator=(const LogOperationFactory&) = delete;

  const std::shared_ptr<LogRepository>& logRepository() const { return logRepository_; }

  // A new operation for the case, ready and not started; never fails.
  virtual std::shared_ptr<AsyncOperation> makeOperation(LogOperationType kind);

 private:
  std::shared_ptr<LogRepository> logRepository_;
};

}  // namespace qvx::replay
