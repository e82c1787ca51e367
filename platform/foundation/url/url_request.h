#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/system/url.h"
#include "platform/foundation/values/value.h"

namespace platform {

// Header fields: names compared without regard to case, kept in the order first set, each with
// the spelling it was first set with.
class HTTPHeaderFields {
 public:
  std::optional<std::string> value(const std::string& name) const;
  // Replaces (or, with none, removes) the field.
  void set(const std::string& name, std::optional<std::string> value);
  // Appends to an existing value with ", ".
  void add(const std::string& name, const std::string& value);
  const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }
  ValueDict dictionary() const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

enum class NSURLRequestCachePolicy : int {
  useProtocolCachePolicy = 0,
  reloadIgnoringLocalCacheData = 1,
};

// A URL request (value type; NSURLRequest and NSMutableURLRequest in one). The method is "GET"
// until set. Header names and values holding CR, LF or NUL are refused: the setter answers false
// and nothing changes.
class NSMutableURLRequest {
 public:
  explicit NSMutableURLRequest(URL url) : url_(std::move(url)) {}
  static NSMutableURLRequest requestWithURL(URL url) { return NSMutableURLRequest(std::move(url)); }

  const URL& url() const { return url_; }
  void setURL(URL url) { url_ = std::move(url); }
  const std::string& httpMethod() const { return method_; }
  void setHTTPMethod(std::string method) { method_ = method.empty() ? "GET" : std::move(method); }
  const std::optional<Bytes>& httpBody() const { return body_; }
  void setHTTPBody(std::optional<Bytes> body) { body_ = std::move(body); }
  // The time-out in seconds: the one set, else 60.
  double timeoutInterval() const { return timeout_.value_or(60.0); }
  bool hasTimeoutInterval() const { return timeout_.has_value(); }
  void setTimeoutInterval(double seconds) { timeout_ = seconds; }
  NSURLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(NSURLRequestCachePolicy policy) { cachePolicy_ = policy; }

  bool setValue(std::optional<std::string> value, const std::string& field);
  bool addValue(const std::string& value, const std::string& field);
  std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const {
    return headers_.value(field);
  }
  const HTTPHeaderFields& allHTTPHeaderFields() const { return headers_; }

 private:
  URL url_;
  std::string method_ = "GET";
  std::optional<Bytes> body_;
  std::optional<double> timeout_;
  NSURLRequestCachePolicy cachePolicy_ = NSURLRequestCachePolicy::useProtocolCachePolicy;
  HTTPHeaderFields headers_;
};
using NSURLRequest = NSMutableURLRequest;

// The answer to an HTTP request. A status of 400 or more is an answer like any other, not an
// error.
class NSHTTPURLResponse {
 public:
  NSHTTPURLResponse(URL url, int statusCode, std::string httpVersion, HTTPHeaderFields headers)
      : url_(std::move(url)),
        statusCode_(statusCode),
        httpVersion_(std::move(httpVersion)),
        headers_(std::move(headers)) {}

  const URL& url() const { return url_; }
  int statusCode() const { return statusCode_; }
  const std::string& httpVersion() const { return httpVersion_; }
  std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const {
    return headers_.value(field);
  }
  ValueDict allHeaderFields() const { return headers_.dictionary(); }
  const HTTPHeaderFields& headerFields() const { return headers_; }
  // Content-Length, else -1.
  long long expectedContentLength() const;

  // The reason phrase of a status code (RFC 9110, "Not Found"); a code from 100 to 599 without
  // its own phrase gets its class's ("Client Error"), any other code "".
  static std::string localizedStringForStatusCode(long long statusCode);

 private:
  URL url_;
  int statusCode_;
  std::string httpVersion_;
  HTTPHeaderFields headers_;
};
using NSHTTPURLResponseRef = std::shared_ptr<const NSHTTPURLResponse>;

}  // namespace platform
