#pragma once

#include <exception>
#include <string>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/runtime/exception.h"

namespace qvx {

// The text of the exception being handled (inside a catch block).
inline std::string currentExceptionText() {
  try {
    throw;
  } catch (const platform::NSException& e) {
    return e.name() + "(" + e.reason() + ")";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Runs the agent's part of a hook: whatever it raises is logged (severe) and goes no further, so
// the app's call runs on as without the agent.
template <class F>
void guardedAgentWork(const std::shared_ptr<LoggerProtocol>& logger, const char* where, F&& work) {
  try {
    std::forward<F>(work)();
  } catch (...) {
    if (logger) {
      logger->severe(LogCategory::webRequest, __FILE__, __LINE__,
                     std::string("The web request instrumentation failed in ") + where + ": " +
                         currentExceptionText());
    }
  }
}

}  // namespace qvx
