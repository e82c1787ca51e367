#pragma once

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_category.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_diag_log.h"

// One classic log line, not forced, from the calling line: QVXLog(Warning, configuration, "x %d",
// n) logs at QVXDiagLogLevelWarning in LogCategory::configuration. The arguments are evaluated and
// the text built only when the logger takes the line (writes it or holds it back).
#define QVXLog(level, category, ...)                                                            \
  do {                                                                                          \
    if (::qvx::QVXDiagLogWouldWrite(::qvx::QVXDiagLogLevel##level)) {                           \
      ::qvx::QVXDiagLog(false, ::qvx::QVXDiagLogLevel##level,                                   \
                        static_cast<int64_t>(::qvx::LogCategory::category), __FILE__, __LINE__, \
                        __VA_ARGS__);                                                           \
    }                                                                                           \
  } while (false)
