#pragma once

#include <cstdint>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_category.h"
#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_level.h"

namespace qvx {

// A line held back while the logger's level is unset. Time, thread and module are taken when the
// line is finally written.
struct LogLine {
  LogLevel level;
  LogCategory category;
  std::string file;
  int64_t line;
  std::string message;
};

}  // namespace qvx
