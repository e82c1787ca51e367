#pragma once

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"

// An info line of the user actions (category General) with the caller's file and line; the text
// is built only when the line would be written.
#define QVX_UA_INFO(logger, expr) QVX_LOG_LAZY(logger, info, ::qvx::LogCategory::general, expr)
