#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

#include <memory>
#include <optional>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/legacy_logger_protocol.h"
#include "platform/foundation/threads/thread.h"
#include "platform/text/characters.h"
#include "replay/QuorvaneSessionReplay/vocabulary/agent_port.h"

namespace qvx::replay {
namespace {

void sendRecord(LogCategory category, std::string_view text, LogLevel level, bool force,
                bool withThread) {
  std::string record(text);
  if (withThread) {
    record += ' ';
    record += platform::Thread::current()->description();
  }
  const std::shared_ptr<LegacyLoggerProtocol> logger = agentPort()->legacyLogger();
  if (!logger) return;
  logger->logObjc(force, static_cast<std::int64_t>(level), static_cast<std::int64_t>(category),
                  SRLogger::kSourcePath, SRLogger::kSourceLine, record.c_str());
}

}  // namespace

void SRLogger::log(LogCategory category, std::string_view message, LogLevel level, bool force,
                   bool withThread) {
  // Counting the characters of a long text costs far more than the question.
  if (!force && !wouldLog(level)) return;
  // A message of at most kLogRecordLimitCharacters fits in the first piece, and so does one of
  // exactly kLogPieceCharacters; a longer one is cut after kLogPieceCharacters and the rest goes
  // the same way. An empty message is one empty record.
  std::string_view rest = message;
  do {
    std::string piece = platform::characterPrefix(rest, ReplayLimits::kLogPieceCharacters);
    if (piece.empty()) piece = rest;  // never stall on text the walk cannot step through
    sendRecord(category, piece, level, force, withThread);
    rest.remove_prefix(piece.size());
  } while (!rest.empty());
}

bool SRLogger::wouldLog(LogLevel level) {
  return agentPort()->wouldLog(level);
}

void initLogging() {
  const auto& agent = agentPort();
  const std::string levelName = agent->logLevel();
  agent->legacyLogger()->setLogLevelFromName(levelName);
}

}  // namespace qvx::replay
