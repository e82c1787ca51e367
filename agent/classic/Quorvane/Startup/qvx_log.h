#pragma once

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/log_category.h"
#include "agent/classic/Quorvane/Startup/qvx_diag_log.h"

// One classic log line, not forced, from the calling line: QVXLog(Warning, configuration, "x %d",
// n) logs at QVXDiagLogLevelWarning in LogCategory::configuration.
#define QVXLog(level, category, ...)                                                        \
  ::qvx::QVXDiagLog(false, ::qvx::QVXDiagLogLevel##level,                                   \
                    static_cast<int64_t>(::qvx::LogCategory::category), __FILE__, __LINE__, \
                    __VA_ARGS__)
