#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "replay/QuorvaneSessionReplay/vocabulary/model/log.h"
#include "replay/QuorvaneSessionReplay/vocabulary/model/visit_id.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"

namespace qvx::replay {

class LogRepository;

// Reads the replay log lines stored for one visit, in the store's order, and hands them to the
// handler. The handler takes a list only: when the query cannot be made or the store fails, the
// line "It was not possible to retrieve logs due to error: …" is logged (Persistence, SEVERE) and
// the handler gets an empty list.
class GetAllLogsOperation : public AsyncOperation {
 public:
  using Handler = std::function<void(const std::vector<std::shared_ptr<Log>>&)>;

  GetAllLogsOperation(VisitId visitId, std::shared_ptr<LogRepository> logRepository,
                      Handler handler);
  ~GetAllLogsOperation() override;

  const VisitId& visitId() const { return visitId_; }
  const std::shared_ptr<LogRepository>& logRepository() const { return logRepository_; }
  const Handler& handler() const { return handler_; }

 protected:
  void execute() override;

 private:
  const VisitId visitId_;
  const std::shared_ptr<LogRepository> logRepository_;
  const Handler handler_;
};

}  // namespace qvx::replay
