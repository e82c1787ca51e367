/*
 * Hands a message with its source position to the agent's legacy logger and drops it when there is
 * none.
 */
#include "replay/QuorvaneSessionReplay/core/Notifications/agent_log_line.h"

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "agent/ios-core/Assembly/assembly.h"

namespace qvx::replay {

void writeAgentLogLine(LogLevel level, LogCategory category, const std::string& message,
                       std::source_location where) {
  const auto logger = qvx::Assembly::shared().getLegacyLogger();
  if (!logger) return;
  // The default argument is evaluated at the call, so file and line are the caller's.
  logger->logObjc(false, static_cast<std::int64_t>(level), static_cast<std::int64_t>(category),
                  where.file_name(), static_cast<std::int64_t>(where.line()), message.c_str());
}

}  // namespace qvx::replay
