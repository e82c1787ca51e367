#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/system/url.h"
#include "platform/foundation/url/url_request.h"

namespace qvx {

using HeaderFieldList = std::vector<std::pair<std::string, std::string>>;

// Byte count of a header-field map: 0 when empty, else per field the UTF-8 lengths of name and
// value with 2 each, and a final 2.
std::int64_t headerFieldsByteCount(const HeaderFieldList& fields);
// The request line (method, " /", the absolute URL, " HTTP/1.1\r\n") and the header fields; 0
// without method, URL or header-field map.
std::int64_t requestHeaderSize(const std::optional<std::string>& method,
                               const std::optional<platform::URL>& url,
                               const std::optional<HeaderFieldList>& fields);
// A request without header fields has no header-field map.
std::int64_t requestHeaderSize(const platform::NSMutableURLRequest& request);
// "HTTP/1.1 <status>\r\n" and the header fields.
std::int64_t responseHeaderSize(long long statusCode, const HeaderFieldList& fields);
std::int64_t responseHeaderSize(const platform::NSHTTPURLResponse& response);
// The bytes of the request's body, 0 without one.
std::int64_t httpBodySize(const platform::NSMutableURLRequest& request);

}  // namespace qvx
