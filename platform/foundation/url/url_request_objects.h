#pragma once

// The request and response objects of URL loading as the app holds them: runtime classes
// "NSURLRequest" (immutable), "NSMutableURLRequest" (its subclass) and "NSURLResponse" with
// "NSHTTPURLResponse", open to app subclasses. Each wraps the value types of url_request.h, which
// the loading system sends and receives.
//
// Creators and copying go through the runtime, so an exchanged method answers every caller:
//   class  requestWithURL:                              [[self alloc] initWithURL:]
//   class  requestWithURL:cachePolicy:timeoutInterval:  [[self alloc] initWithURL:cachePolicy:...]
//   inst.  initWithURL:                                 initWithURL:cachePolicy:timeoutInterval:
//   inst.  initWithURL:cachePolicy:timeoutInterval:     the designated initialiser
//   inst.  mutableCopyWithZone: (NSMutableCopying)      a new NSMutableURLRequest, same contents
//   inst.  setURL: (NSMutableURLRequest's own)
// These are NSURLRequest's own methods (the mutable class inherits them). An initialiser may answer
// another object than the one it was sent to: callers keep the object it answers.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/system/url.h"
#include "platform/foundation/url/url_request.h"
#include "platform/foundation/values/value.h"
#include "platform/runtime/ns_object.h"

namespace platform {

// A stream of body bytes. `hasBytesAvailable` answers whether unread bytes remain;
// `getBuffer:length:` hands out the stream's own buffer without reading it, or answers false (the
// length untouched) for a stream that keeps none.
class NSInputStream : public NSObject {
  QVX_OBJECT(NSInputStream)
 public:
  // `exposesBuffer` false: a stream whose bytes come from elsewhere (no buffer to give).
  static std::shared_ptr<NSInputStream> inputStreamWithData(Bytes data, bool exposesBuffer = true);

  bool hasBytesAvailable() const;
  bool getBuffer(const std::uint8_t** buffer, std::int64_t* length) const;
  // Reads up to `max` bytes.
  Bytes read(std::size_t max);

 protected:
  NSInputStream() = default;

 private:
  mutable std::mutex lock_;
  Bytes data_;
  std::size_t offset_ = 0;
  bool exposesBuffer_ = true;
};

class NSURLRequestObject : public NSObject {
  QVX_OBJECT(NSURLRequestObject)
 public:
  static constexpr double kDefaultTimeout = 60.0;

  // The class creators, sent to `cls` (NSURLRequest, NSMutableURLRequest or a subclass).
  static Id requestWithURL(Class* cls, const std::optional<URL>& url);
  static Id requestWithURL(Class* cls, const std::optional<URL>& url,
                           NSURLRequestCachePolicy policy, double timeout);
  // The initialisers, sent to a newly allocated request.
  static Id initWithURL(const Id& allocated, const std::optional<URL>& url);
  static Id initWithURL(const Id& allocated, const std::optional<URL>& url,
                        NSURLRequestCachePolicy policy, double timeout);
  // mutableCopyWithZone: (no zone).
  Id mutableCopy() const;

  std::optional<URL> url() const;
  std::string httpMethod() const;
  std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
  HTTPHeaderFields allHTTPHeaderFields() const;
  std::optional<Bytes> httpBody() const;
  std::shared_ptr<NSInputStream> httpBodyStream() const;
  double timeoutInterval() const;
  NSURLRequestCachePolicy cachePolicy() const;
  // What the loading system sends (a request without URL has an empty one).
  NSMutableURLRequest value() const;

 protected:
  NSURLRequestObject() = default;

  mutable std::mutex lock_;
  bool hasURL_ = false;
  NSMutableURLRequest value_{URL()};
  std::shared_ptr<NSInputStream> bodyStream_;
};

class NSMutableURLRequestObject : public NSURLRequestObject {
  QVX_OBJECT(NSMutableURLRequestObject)
 public:
  // Through the runtime.
  void setURL(const std::optional<URL>& url);
  // Header names and values holding CR, LF or NUL are refused (false, nothing changes).
  bool setValue(const std::optional<std::string>& value, const std::string& field);
  void setHTTPMethod(const std::string& method);
  void setHTTPBody(std::optional<Bytes> body);
  void setHTTPBodyStream(std::shared_ptr<NSInputStream> stream);
  void setTimeoutInterval(double seconds);
  // Runs `change` on the request's contents under the request's lock; `change` must not send
  // messages to this request.
  void update(const std::function<void(NSMutableURLRequest&)>& change);

 protected:
  NSMutableURLRequestObject() = default;
};

// Creators for callers that want the typed object (through the runtime, like the app's calls).
std::shared_ptr<NSURLRequestObject> makeURLRequest(const URL& url);
std::shared_ptr<NSMutableURLRequestObject> makeMutableURLRequest(const URL& url);

class NSURLResponseObject : public NSObject {
  QVX_OBJECT(NSURLResponseObject)
 public:
  static std::shared_ptr<NSURLResponseObject> make(std::optional<URL> url, std::string mimeType,
                                                   std::int64_t expectedContentLength);
  const std::optional<URL>& url() const { return url_; }
  const std::string& mimeType() const { return mimeType_; }
  std::int64_t expectedContentLength() const { return expectedLength_; }

 protected:
  NSURLResponseObject() = default;
  std::optional<URL> url_;
  std::string mimeType_;
  std::int64_t expectedLength_ = -1;
};

class NSHTTPURLResponseObject : public NSURLResponseObject {
  QVX_OBJECT(NSHTTPURLResponseObject)
 public:
  static std::shared_ptr<NSHTTPURLResponseObject> make(NSHTTPURLResponseRef response);
  int statusCode() const { return response_->statusCode(); }
  ValueDict allHeaderFields() const { return response_->allHeaderFields(); }
  const HTTPHeaderFields& headerFields() const { return response_->headerFields(); }
  const NSHTTPURLResponseRef& response() const { return response_; }
  static std::string localizedStringForStatusCode(long long statusCode) {
    return NSHTTPURLResponse::localizedStringForStatusCode(statusCode);
  }

 protected:
  NSHTTPURLResponseObject() = default;

 private:
  NSHTTPURLResponseRef response_;
};

}  // namespace platform
