#pragma once

#include <memory>
#include <string>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"

namespace qvx {

// Tells the developer, at every start, when the agent build in the app has grown old: a forced
// warning after six whole months, a forced severe message after twelve, measured from the build
// date to the agent clock's now. Changes nothing else.
class AgentVersionChecker {
 public:
  static constexpr const char* kDocumentationAddress = "https://docs.quorvane.com/agent/ios/setup";

  AgentVersionChecker(std::shared_ptr<TimelineProtocol> timeline,
                      std::shared_ptr<LoggerProtocol> logger);

  // `buildDate` as "yyyy-MM-dd" (UTC).
  void warnIfOutdated(const std::string& buildDate) const;

 private:
  std::shared_ptr<TimelineProtocol> timeline_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx
