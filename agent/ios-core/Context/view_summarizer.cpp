#include "agent/ios-core/Context/view_summarizer.h"

namespace qvx {

bool isTrueFlag(const platform::ValueDict& attributes, const char* key) {
  const auto found = attributes.find(key);
  return found != attributes.end() && found->second.asBool() == std::optional<bool>(true);
}

void ViewSummarizer::includeEvent(const platform::ValueDict& attributes) {
  std::lock_guard guard(lock_);
  if (isTrueFlag(attributes, "characteristics.has_error")) ++counters_.errorCount;
  if (isTrueFlag(attributes, "characteristics.has_exception")) ++counters_.errorExceptionCount;
  if (isTrueFlag(attributes, "characteristics.has_request")) includeWebRequest(attributes);
}

void ViewSummarizer::includeWebRequest(const platform::ValueDict& attributes) {
  const bool failed = isTrueFlag(attributes, "characteristics.has_failed_request");
  std::optional<std::int64_t> status;
  if (const auto found = attributes.find("http.response.status_code"); found != attributes.end()) {
    status = platform::int64Value(found->second);
  }
  if (status) {
    if (*status >= 400 && *status <= 499) {
      ++counters_.errorHttp4xxCount;
    } else if (*status >= 500 && *status <= 599) {
      ++counters_.errorHttp5xxCount;
    } else if (failed) {
      ++counters_.errorHttpOtherCount;
    }
  } else if (failed || isTrueFlag(attributes, "characteristics.has_error")) {
    ++counters_.errorRequestOtherCount;
  }
}

ViewSummary ViewSummarizer::makeViewSummary(double endTime) {
  std::lock_guard guard(lock_);
  return {createdAt_, endTime - createdAt_, counters_, crossPlatformFields_};
}

}  // namespace qvx
