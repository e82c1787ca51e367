/*
 * Turns the age of the agent build into at most one forced log message. The build day is parsed,
 * compared with the agent clock in whole months, and the count picks the severity; below six
 * months nothing is logged.
 */
#include "agent/ios-core/Logging/agent_version_checker.h"

#include <utility>

#include "platform/foundation/values/date.h"

namespace qvx {

AgentVersionChecker::AgentVersionChecker(std::shared_ptr<TimelineProtocol> timeline,
                                         std::shared_ptr<LoggerProtocol> logger)
    : timeline_(std::move(timeline)), logger_(std::move(logger)) {}

void AgentVersionChecker::warnIfOutdated(const std::string& buildDate) const {
  // An unreadable date gets its own warning and ends the check, since no age can be computed from
  // it.
  const auto built = platform::Date::parseDay(buildDate);
  if (!built) {
    logger_->warningForced(LogCategory::general, __FILE__, __LINE__,
                           "Unable to parse agent build date '" + buildDate +
                               "'. Cannot determine agent version age.");
    return;
  }
  const int months = platform::wholeMonthsBetween(*built, timeline_->agentTime());
  const std::string prefix = "This agent version was built on " + buildDate;
  // The higher limit is tested first because twelve months also satisfy the lower one: 13 logs
  // only the severe message, 7 only the warning, 5 neither.
  if (months >= 12) {
    logger_->severeForced(LogCategory::general, __FILE__, __LINE__,
                          prefix + " and is no longer officially supported. " +
                              "Please update to the latest version to get the latest fixes and "
                              "improvements. For more information, visit " +
                              kDocumentationAddress);
  } else if (months >= 6) {
    logger_->warningForced(LogCategory::general, __FILE__, __LINE__,
                           prefix + " and is aging. " +
                               "Please consider updating to the latest version to get the latest "
                               "fixes and improvements. For more information, visit " +
                               kDocumentationAddress);
  }
}

}  // namespace qvx
