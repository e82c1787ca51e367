#pragma once

#include <cstdint>
#include <string_view>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_category.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_level.h"
#include "replay/QuorvaneSessionReplay/vocabulary/replay_limits.h"

namespace qvx::replay {

// The replay framework's one way into the log. It has no logger of its own: every message goes to
// the agent's logger (through the agent port, asked afresh for every record), so replay lines are
// written with the agent's categories, levels and output settings.
//
// The categories the framework writes in are the agent's: configuration, agentSession,
// notifications, communication, sessionReplay, screenshot, operations, replayPersistence (the
// replay's "Persistence") and tracking; the levels all, info, warning and severe. Both reach the
// agent logger unchanged, the category by its code and the level by its ordinal.
//
// Safe from any thread; holds no state and takes no lock.
class SRLogger {
 public:
  SRLogger() = delete;

  // A message of more than ReplayLimits::kLogRecordLimitCharacters characters (grapheme clusters)
  // is sent in pieces of ReplayLimits::kLogPieceCharacters characters, in order, the last one
  // holding the rest; no character is dropped, repeated or cut apart. With `withThread`, each
  // record ends with a blank and the calling thread's description. A forced record is written
  // whatever the agent's level; an unforced one that the agent's level refuses is dropped before
  // its text is looked at.
  static void log(LogCategory category, std::string_view message, LogLevel level,
                  bool force = false, bool withThread = false);

  // Whether an unforced line of this level would be written now, so that a caller can skip
  // building a costly text.
  static bool wouldLog(LogLevel level);

  // The source position of every replay record. The agent logger labels a line "Replay" by the
  // "/QuorvaneSessionReplay/" folder in its path.
  static constexpr char kSourcePath[] = "replay/QuorvaneSessionReplay/core/Utility/Logger";
  static constexpr std::int64_t kSourceLine = 96;
};

// Sets the agent logger's level from the agent's "QVXLogLevel" property ("OFF" when it is not
// configured). Public; nothing inside the replay framework calls it.
void initLogging();

}  // namespace qvx::replay
