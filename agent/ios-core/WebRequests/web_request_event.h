#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/ios-core/WebRequests/http_request_event_data.h"
#include "platform/foundation/values/format.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// One finished web request as the instrumentation reports it: times in seconds since 1970,
// sizes in bytes.
struct WebRequestEvent {
  double startTime = 0;
  double endTime = 0;
  std::string urlFull;
  std::optional<std::string> networkProtocolName;
  std::optional<std::string> httpRequestMethod;
  std::optional<std::string> httpResponseReasonPhrase;
  // 0 when there is none.
  int64_t responseStatusCode = 0;
  std::optional<int64_t> transferSize;
  std::optional<int64_t> requestSize;
  std::shared_ptr<const WebRequestError> error;
  std::optional<platform::ValueDict> requestHeaders;
  std::optional<platform::ValueDict> responseHeaders;

  std::string description() const {
    return platform::format("<WebRequestEvent %@ %@ status=%lld start=%f end=%f>",
                            httpRequestMethod, urlFull, static_cast<long long>(responseStatusCode),
                            startTime, endTime);
  }
};

}  // namespace qvx
