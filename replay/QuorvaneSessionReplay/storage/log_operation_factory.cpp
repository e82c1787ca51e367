/*
 * Turns a request for stored log lines into the operation that reads one visit's lines.
 */
#include "replay/QuorvaneSessionReplay/storage/log_operation_factory.h"

namespace qvx::replay {

static_assert(OperationFactory<LogOperationFactory>);

std::shared_ptr<AsyncOperation> LogOperationFactory::makeOperation(LogOperationType kind) {
  // GetAll is the sole case; with a second one, std::get could throw std::bad_variant_access here.
  auto& work = std::get<LogOperationType::GetAll>(kind.value());
  return std::make_shared<GetAllLogsOperation>(std::move(work.visitId), logRepository_,
                                               std::move(work.handler));
}

}  // namespace qvx::replay
