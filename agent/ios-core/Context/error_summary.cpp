/*
 * Adds one event's error flags and request outcome to running counters; the general counters and
 * the HTTP counters are independent, so one event can raise several.
 */
#include "agent/ios-core/Context/error_summary.h"

#include <optional>

#include "agent/ios-core/Events/event_json.h"

namespace qvx {

void includeErrors(ErrorSummary& summary, const platform::ValueDict& attributes) {
  if (EventJson::isTrue(attributes, "characteristics.has_error")) ++summary.errorCount;
  if (EventJson::isTrue(attributes, "characteristics.has_exception")) ++summary.errorExceptionCount;
  if (!EventJson::isTrue(attributes, "characteristics.has_request")) return;
  const bool failed = EventJson::isTrue(attributes, "characteristics.has_failed_request");
  std::optional<std::int64_t> status;
  if (const auto found = attributes.find("http.response.status_code"); found != attributes.end()) {
    status = platform::int64Value(found->second);
  }
  if (status) {
    // A 404 counts as 4xx whether or not the request is flagged as failed, whereas a 302 counts,
    // as other, only with that flag and a plain 200 not at all.
    if (*status >= 400 && *status <= 499) {
      ++summary.errorHttp4xxCount;
    } else if (*status >= 500 && *status <= 599) {
      ++summary.errorHttp5xxCount;
    } else if (failed) {
      ++summary.errorHttpOtherCount;
    }
  } else if (failed || EventJson::isTrue(attributes, "characteristics.has_error")) {
    // An event with has_request and has_error but no status raises both errorCount and this
    // counter.
    ++summary.errorRequestOtherCount;
  }
}

}  // namespace qvx
