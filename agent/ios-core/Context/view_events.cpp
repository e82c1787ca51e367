/*
 * Builds the attribute dictionaries of two beacon events: the summary of an ended view and a
 * change between foreground and background. The summary event keeps its inputs and fills its
 * dictionary on the first read, while the visibility event fills its own in the constructor. Both
 * then hand out copies.
 */
#include "agent/ios-core/Context/view_events.h"

#include <cmath>
#include <limits>

namespace qvx {

std::int64_t millisecondsFromSeconds(double seconds) {
  // Truncation goes toward zero: 1.9996 seconds give 1999, and -0.0015 seconds give -1.
  const double millis = std::trunc(seconds * 1000.0);
  // NaN would pass both range tests below and reach the cast, which is undefined for values the
  // integer cannot hold.
  if (std::isnan(millis)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (millis >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (millis <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(millis);
}

platform::ValueDict ViewSummaryEvent::attributes() const {
  // Concurrent first readers wait for one build. If it throws, the flag stays unset and the next
  // read tries again.
  std::call_once(built_, [this] { buildAttributes(); });
  return attributes_;
}

void ViewSummaryEvent::buildAttributes() const {
  auto& a = attributes_;
  const ErrorSummary& e = viewSummary_.errorSummary;
  a["characteristics.has_view_summary"] = true;
  a["start_time"] = millisecondsFromSeconds(viewSummary_.startTime);
  a["duration"] = millisecondsFromSeconds(viewSummary_.duration);
  if (context_) {
    // At most one name is written, and the detected one wins when both exist.
    if (context_->detectedViewName()) {
      a["view.detected_name"] = *context_->detectedViewName();
    } else if (context_->viewName()) {
      a["view.name"] = *context_->viewName();
    }
    a["view.instance_id"] = context_->viewId();
  }
  a["error.count"] = e.errorCount;
  a["error.exception_count"] = e.errorExceptionCount;
  a["error.http_4xx_count"] = e.errorHttp4xxCount;
  a["error.http_5xx_count"] = e.errorHttp5xxCount;
  a["error.http_other_count"] = e.errorHttpOtherCount;
  a["error.request_other_count"] = e.errorRequestOtherCount;
  if (viewSummary_.crossPlatformFields) {
    // emplace leaves existing keys alone, so a cross-platform field called "duration" cannot
    // replace the measured one.
    for (const auto& [key, value] : *viewSummary_.crossPlatformFields) a.emplace(key, value);
  }
}

const char* VisibilityChangeEvent::rawValue(State state) {
  return state == State::foreground ? "foreground" : "background";
}

std::optional<VisibilityChangeEvent::State> VisibilityChangeEvent::stateFromRawValue(
    const std::string& text) {
  if (text == "foreground") return State::foreground;
  if (text == "background") return State::background;
  return std::nullopt;
}

VisibilityChangeEvent::VisibilityChangeEvent(State visibilityState,
                                             std::optional<std::string> detectedViewName,
                                             std::optional<std::string> viewName,
                                             std::int64_t viewSequence)
    : visibilityState_(visibilityState) {
  auto& a = attributes_;
  a["characteristics.has_visibility_change"] = true;
  a["visibility.state"] = rawValue(visibilityState);
  a["characteristics.has_navigation"] = true;
  // Unlike in the view summary, both names are written when both are given.
  if (viewName) a["view.source.name"] = *viewName;
  if (detectedViewName) a["view.source.detected_name"] = *detectedViewName;
  a["view.sequence_number"] = viewSequence;
}

}  // namespace qvx
