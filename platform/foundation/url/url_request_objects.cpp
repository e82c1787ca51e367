/*
 * Backs the app-visible request, response and body-stream objects with the value types the loading
 * system uses. Creating a request, changing its URL and making a mutable copy go out as runtime
 * messages, and the creators end in the designated initialiser, which fills the wrapped value. The
 * other accessors are direct C++ calls that lock the request, work on its value and hand out
 * copies. Responses are filled once by their make() functions and have no lock. A body stream
 * holds its bytes and a read position under a lock of its own.
 */
#include "platform/foundation/url/url_request_objects.h"

#include <algorithm>

#include "platform/runtime/protocol.h"

namespace platform {

// ---- body streams ----

QVX_DEFINE_CLASS(NSInputStream, "NSInputStream", NSObject) { (void)builder; }

// The fields are filled without the lock because no other caller holds the new stream yet. Nothing
// changes data_ after this, which keeps buffer pointers from getBuffer() valid for as long as the
// stream lives.
std::shared_ptr<NSInputStream> NSInputStream::inputStreamWithData(Bytes data, bool exposesBuffer) {
  auto stream = create<NSInputStream>();
  stream->data_ = std::move(data);
  stream->exposesBuffer_ = exposesBuffer;
  return stream;
}

bool NSInputStream::hasBytesAvailable() const {
  std::lock_guard guard(lock_);
  return offset_ < data_.size();
}

// Gives the unread rest without consuming it: with 10 bytes and 4 already read, the pointer is at
// byte 4 and the length is 6. An exhausted stream answers false too, and on false neither output
// is written. Either output pointer may be null.
bool NSInputStream::getBuffer(const std::uint8_t** buffer, std::int64_t* length) const {
  std::lock_guard guard(lock_);
  if (!exposesBuffer_ || offset_ >= data_.size()) return false;
  if (buffer != nullptr) *buffer = data_.data() + offset_;
  if (length != nullptr) *length = static_cast<std::int64_t>(data_.size() - offset_);
  return true;
}

Bytes NSInputStream::read(std::size_t max) {
  std::lock_guard guard(lock_);
  // offset_ never passes data_.size(), so the subtraction cannot wrap. With 10 bytes, offset 8 and
  // max 4, n is 2; at the end n is 0 and the result is empty.
  const std::size_t n = std::min(max, data_.size() - offset_);
  Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(offset_),
            data_.begin() + static_cast<std::ptrdiff_t>(offset_ + n));
  offset_ += n;
  return out;
}

// ---- requests ----

QVX_DEFINE_CLASS(NSURLRequestObject, "NSURLRequest", NSObject) {
  builder.protocol("NSMutableCopying");
  builder.load([](Class*) { ProtocolBuilder("NSMutableCopying").registerProtocol(); });
  builder.classMethod("requestWithURL:", [](Class* cls, std::optional<URL> url) -> Id {
    // Allocating from cls lets a subclass get an instance of its own class. The initialiser's
    // answer is returned, not the allocated object, since the two may differ.
    return msgSend<Id>(cls->allocInstance(), QVX_SEL("initWithURL:"), std::move(url));
  });
  builder.classMethod("requestWithURL:cachePolicy:timeoutInterval:",
                      [](Class* cls, std::optional<URL> url, NSURLRequestCachePolicy policy,
                         double timeout) -> Id {
                        return msgSend<Id>(cls->allocInstance(),
                                           QVX_SEL("initWithURL:cachePolicy:timeoutInterval:"),
                                           std::move(url), policy, timeout);
                      });
  // Forwards by message, not by a direct call, so a replaced designated initialiser also covers
  // this shorter form.
  builder.method("initWithURL:", [](NSURLRequestObject& self, std::optional<URL> url) -> Id {
    return msgSend<Id>(&self, QVX_SEL("initWithURL:cachePolicy:timeoutInterval:"), std::move(url),
                       NSURLRequestCachePolicy::useProtocolCachePolicy, kDefaultTimeout);
  });
  builder.method("initWithURL:cachePolicy:timeoutInterval:",
                 [](NSURLRequestObject& self, std::optional<URL> url,
                    NSURLRequestCachePolicy policy, double timeout) -> Id {
                   {
                     std::lock_guard guard(self.lock_);
                     self.hasURL_ = url.has_value();
                     // value_ must hold some URL, so a missing one is stored as an empty URL;
                     // hasURL_ is what tells the two cases apart.
                     self.value_.setURL(std::move(url).value_or(URL()));
                     self.value_.setCachePolicy(policy);
                     // This marks the time-out as set, even when it is the default 60, so
                     // hasTimeoutInterval() is true for requests initialised here.
                     self.value_.setTimeoutInterval(timeout);
                   }
                   return self.self();
                 });
  builder.method("mutableCopyWithZone:", [](const NSURLRequestObject& self, Id) -> Id {
    // The copy is a plain NSMutableURLRequest whatever the receiver's class. Only the source needs
    // locking, as nobody else can reach the copy yet.
    auto copy = alloc<NSMutableURLRequestObject>();
    std::lock_guard guard(self.lock_);
    copy->hasURL_ = self.hasURL_;
    copy->value_ = self.value_;
    // The stream is shared, not duplicated: bytes read through one request are gone for the other.
    copy->bodyStream_ = self.bodyStream_;
    return copy;
  });
}

// Only setURL: is registered as a method of this class. The remaining setters are C++ calls, which
// the runtime does not see.
QVX_DEFINE_CLASS(NSMutableURLRequestObject, "NSMutableURLRequest", NSURLRequestObject) {
  builder.method("setURL:", [](NSMutableURLRequestObject& self, std::optional<URL> url) {
    std::lock_guard guard(self.lock_);
    self.hasURL_ = url.has_value();
    self.value_.setURL(std::move(url).value_or(URL()));
  });
}

Id NSURLRequestObject::requestWithURL(Class* cls, const std::optional<URL>& url) {
  return msgSend<Id>(cls, QVX_SEL("requestWithURL:"), url);
}

Id NSURLRequestObject::requestWithURL(Class* cls, const std::optional<URL>& url,
                                      NSURLRequestCachePolicy policy, double timeout) {
  return msgSend<Id>(cls, QVX_SEL("requestWithURL:cachePolicy:timeoutInterval:"), url, policy,
                     timeout);
}

Id NSURLRequestObject::initWithURL(const Id& allocated, const std::optional<URL>& url) {
  return msgSend<Id>(allocated, QVX_SEL("initWithURL:"), url);
}

Id NSURLRequestObject::initWithURL(const Id& allocated, const std::optional<URL>& url,
                                   NSURLRequestCachePolicy policy, double timeout) {
  return msgSend<Id>(allocated, QVX_SEL("initWithURL:cachePolicy:timeoutInterval:"), url, policy,
                     timeout);
}

Id NSURLRequestObject::mutableCopy() const {
  return msgSend<Id>(this, QVX_SEL("mutableCopyWithZone:"), Id());
}

// Checks the flag first, so that a request without URL answers none and not the empty placeholder.
std::optional<URL> NSURLRequestObject::url() const {
  std::lock_guard guard(lock_);
  if (!hasURL_) return std::nullopt;
  return value_.url();
}

std::string NSURLRequestObject::httpMethod() const {
  std::lock_guard guard(lock_);
  return value_.httpMethod();
}

std::optional<std::string> NSURLRequestObject::valueForHTTPHeaderField(
    const std::string& field) const {
  std::lock_guard guard(lock_);
  return value_.valueForHTTPHeaderField(field);
}

HTTPHeaderFields NSURLRequestObject::allHTTPHeaderFields() const {
  std::lock_guard guard(lock_);
  return value_.allHTTPHeaderFields();
}

std::optional<Bytes> NSURLRequestObject::httpBody() const {
  std::lock_guard guard(lock_);
  return value_.httpBody();
}

std::shared_ptr<NSInputStream> NSURLRequestObject::httpBodyStream() const {
  std::lock_guard guard(lock_);
  return bodyStream_;
}

double NSURLRequestObject::timeoutInterval() const {
  std::lock_guard guard(lock_);
  return value_.timeoutInterval();
}

NSURLRequestCachePolicy NSURLRequestObject::cachePolicy() const {
  std::lock_guard guard(lock_);
  return value_.cachePolicy();
}

// Copies the contents in one locked step, so the fields belong together. The body stream is not
// part of the value and must be fetched with httpBodyStream().
NSMutableURLRequest NSURLRequestObject::value() const {
  std::lock_guard guard(lock_);
  return value_;
}

// Takes no lock here: the registered method locks, and lock_ is not recursive.
void NSMutableURLRequestObject::setURL(const std::optional<URL>& url) {
  send<void>(QVX_SEL("setURL:"), url);
}

bool NSMutableURLRequestObject::setValue(const std::optional<std::string>& value,
                                         const std::string& field) {
  std::lock_guard guard(lock_);
  return value_.setValue(value, field);
}

void NSMutableURLRequestObject::setHTTPMethod(const std::string& method) {
  std::lock_guard guard(lock_);
  value_.setHTTPMethod(method);
}

void NSMutableURLRequestObject::setHTTPBody(std::optional<Bytes> body) {
  std::lock_guard guard(lock_);
  value_.setHTTPBody(std::move(body));
}

void NSMutableURLRequestObject::setHTTPBodyStream(std::shared_ptr<NSInputStream> stream) {
  std::lock_guard guard(lock_);
  bodyStream_ = std::move(stream);
}

void NSMutableURLRequestObject::setTimeoutInterval(double seconds) {
  std::lock_guard guard(lock_);
  value_.setTimeoutInterval(seconds);
}

// Because lock_ is not recursive, calling this request's own getters or setters from `change`
// would deadlock. A URL set on the value here leaves hasURL_ as it was.
void NSMutableURLRequestObject::update(const std::function<void(NSMutableURLRequest&)>& change) {
  std::lock_guard guard(lock_);
  change(value_);
}

std::shared_ptr<NSURLRequestObject> makeURLRequest(const URL& url) {
  return std::dynamic_pointer_cast<NSURLRequestObject>(
      NSURLRequestObject::requestWithURL(NSURLRequestObject::staticClass(), url));
}

// The inherited creator is sent to the mutable class, which decides what is allocated. The result
// is null if a replaced method answers an object of another type.
std::shared_ptr<NSMutableURLRequestObject> makeMutableURLRequest(const URL& url) {
  return std::dynamic_pointer_cast<NSMutableURLRequestObject>(
      NSURLRequestObject::requestWithURL(NSMutableURLRequestObject::staticClass(), url));
}

// ---- responses ----

QVX_DEFINE_CLASS(NSURLResponseObject, "NSURLResponse", NSObject) { (void)builder; }

std::shared_ptr<NSURLResponseObject> NSURLResponseObject::make(std::optional<URL> url,
                                                               std::string mimeType,
                                                               std::int64_t expectedContentLength) {
  auto response = create<NSURLResponseObject>();
  response->url_ = std::move(url);
  response->mimeType_ = std::move(mimeType);
  response->expectedLength_ = expectedContentLength;
  return response;
}

QVX_DEFINE_CLASS(NSHTTPURLResponseObject, "NSHTTPURLResponse", NSURLResponseObject) {
  (void)builder;
}

std::shared_ptr<NSHTTPURLResponseObject> NSHTTPURLResponseObject::make(
    NSHTTPURLResponseRef response) {
  // No object is made without a response, because statusCode() and the header accessors
  // dereference response_ unchecked.
  if (!response) return nullptr;
  auto object = create<NSHTTPURLResponseObject>();
  object->url_ = response->url();
  object->mimeType_ = response->valueForHTTPHeaderField("Content-Type").value_or("");
  object->expectedLength_ = response->expectedContentLength();
  // Moved last: the lines above still read from `response`.
  object->response_ = std::move(response);
  return object;
}

}  // namespace platform
