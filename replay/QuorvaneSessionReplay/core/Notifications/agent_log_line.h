#pragma once

#include <cstdint>
#include <source_location>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_category.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_level.h"

namespace qvx::replay {

// Writes one line of the notification and session code into the agent's log, through the agent's
// legacy logger (reached afresh on each call). Unforced; level and category as given.
void writeAgentLogLine(LogLevel level, LogCategory category, const std::string& message,
                       std::source_location where = std::source_location::current());

}  // namespace qvx::replay
