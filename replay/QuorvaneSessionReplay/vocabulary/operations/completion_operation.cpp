/*
 * Logs an operation's error before failing it, so the line is written before finish() and the
 * error closure run.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/operations/completion_operation.h"

#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

void CompletionOperation::failLogging(LogCategory category, const std::string& prefix,
                                      const ReplayError& error) {
  SRLogger::log(category, prefix + error.description(), LogLevel::severe);
  fail(error);
}

}  // namespace qvx::replay
