/*
 * Computes the sizes of HTTP/1.1 messages from their parts instead of measuring traffic. The
 * overloads for platform requests and responses unpack the object and pass its parts to the plain
 * ones, which add the first line to headerFieldsByteCount.
 */
#include "agent/ios-core/WebRequests/web_request_sizes.h"

namespace qvx {

std::int64_t headerFieldsByteCount(const HeaderFieldList& fields) {
  if (fields.empty()) return 0;
  std::int64_t bytes = 2;
  for (const auto& [name, value] : fields) {
    // Each field adds its separator and its line end, and the initial 2 is the closing blank line:
    // Host with value abc gives 2 + 4 + 2 + 3 + 2 = 13.
    bytes += static_cast<std::int64_t>(name.size() + 2 + value.size() + 2);
  }
  return bytes;
}

std::int64_t requestHeaderSize(const std::optional<std::string>& method,
                               const std::optional<platform::URL>& url,
                               const std::optional<HeaderFieldList>& fields) {
  if (!method || !url || !fields) return 0;
  const std::string line = *method + " /" + url->absoluteString() + " HTTP/1.1\r\n";
  return static_cast<std::int64_t>(line.size()) + headerFieldsByteCount(*fields);
}

std::int64_t requestHeaderSize(const platform::NSMutableURLRequest& request) {
  const auto& fields = request.allHTTPHeaderFields().all();
  // An empty list becomes an absent one, so the result is 0 and not the length of the request line
  // alone.
  return requestHeaderSize(request.httpMethod(), request.url(),
                           fields.empty() ? std::nullopt : std::optional<HeaderFieldList>(fields));
}

std::int64_t responseHeaderSize(long long statusCode, const HeaderFieldList& fields) {
  const std::string line = "HTTP/1.1 " + std::to_string(statusCode) + "\r\n";
  return static_cast<std::int64_t>(line.size()) + headerFieldsByteCount(fields);
}

std::int64_t responseHeaderSize(const platform::NSHTTPURLResponse& response) {
  return responseHeaderSize(response.statusCode(), response.headerFields().all());
}

std::int64_t httpBodySize(const platform::NSMutableURLRequest& request) {
  return request.httpBody() ? static_cast<std::int64_t>(request.httpBody()->size()) : 0;
}

}  // namespace qvx
