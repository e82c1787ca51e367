#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/foundation/transfer/url_transfer.h"
#include "platform/foundation/values/ns_error.h"

namespace platform {

// A URL-loading error: NSURLErrorDomain, the code, the failing URL's text under
// NSURLErrorFailingURLStringErrorKey and, when given, a localized description.
inline NSError urlLoadingError(std::int64_t code, const std::string& failingURL,
                               const std::string& detail) {
  ValueDict info;
  info.emplace(NSURLErrorFailingURLStringErrorKey, Value(failingURL));
  if (!detail.empty()) info.emplace(NSLocalizedDescriptionKey, Value(detail));
  return NSError(NSURLErrorDomain, code, std::move(info));
}

}  // namespace platform
