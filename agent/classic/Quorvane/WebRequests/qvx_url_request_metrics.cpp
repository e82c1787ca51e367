/*
 * Works out how many bytes a web request or response takes in HTTP/1.1 text form. A caller feeds
 * one object from sources of growing exactness: the request itself, then a response or session
 * task, then the loading system's transaction metrics. Two flags, one for the header and one for
 * the payload, close a size once a source counts as final, so the order of the calls decides which
 * value stays. The evaluations return the object itself so that they can be chained, and they take
 * its recursive lock, which lets one evaluation run inside another.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_url_request_metrics.h"

#include <strings.h>

#include <cstdlib>
#include <limits>

#include "agent/classic/Quorvane/Instrumentation/qvx_touch_support.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/WebRequests/qvx_auto_tagging.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_task_access.h"
#include "platform/foundation/url/url_request_objects.h"

namespace qvx {

namespace qvx_request_metrics_detail {

int64_t saturatingAdd(int64_t a, int64_t b) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The limit is compared with b already taken off, because a + b could overflow before it was
  // tested. With a = max - 1 and b = 5, a is above max - 5 and the result is max. This needs b to
  // be 0 or more.
  return a > kMax - b ? kMax : a + b;
}

// A count of 2^63 or more turns negative here; evalRequest and evalReceiveTask recognise it by its
// sign.
int64_t signedCount(uint64_t count) { return static_cast<int64_t>(count); }

}  // namespace qvx_request_metrics_detail

using qvx_request_metrics_detail::saturatingAdd;
using qvx_request_metrics_detail::signedCount;

namespace {

// Bytes of "name: value\r\n" for every field.
int64_t fieldBytes(const platform::HTTPHeaderFields& fields) {
  int64_t total = 0;
  for (const auto& [name, value] : fields.all()) {
    // The two 2s are the ": " after the name and the line end after the value: "Host: a.b" gives 4
    // + 2 + 3 + 2 = 11.
    total = saturatingAdd(total, signedCount(name.size() + 2 + value.size() + 2));
  }
  return total;
}

int64_t decimalDigits(int64_t value) {
  // A negative value starts at 2, for the sign and one digit. The loop runs on the unsigned
  // magnitude because the smallest int64_t has no positive counterpart. 200 goes 200, 20, 2 and
  // gives 3; -15 starts at 2 and gives 3.
  int64_t digits = value < 0 ? 2 : 1;
  for (uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
       v >= 10; v /= 10) {
    ++digits;
  }
  return digits;
}

// The leading integer of a text, 0 when there is none (as the platform reads a number text).
int64_t longLongValue(const std::string& text) {
  // strtoll skips leading white space and stops at the first character that is no digit, so "512
  // bytes" gives 512. A number out of range comes back as the nearest limit, not as a wrapped
  // value.
  return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

std::shared_ptr<QVXURLRequestMetrics> QVXURLRequestMetrics::createActive(bool active) {
  auto metrics = std::make_shared<QVXURLRequestMetrics>();
  metrics->active_ = active;
  // With both sizes sealed at 0, the adds, sets and the request, response and task evaluations
  // need no check of active_, which is only kept for active().
  if (!active) {
    metrics->headerSealed_ = true;
    metrics->payloadSealed_ = true;
  }
  return metrics;
}

int64_t QVXURLRequestMetrics::calculateRequestHeaderSize(
    const platform::NSURLRequestObject& request) {
  const auto url = request.url();
  const std::string absolute = url ? url->absoluteString() : std::string();
  int64_t size = signedCount(request.httpMethod().size() + 1 + absolute.size() + 11);
  size = saturatingAdd(size, fieldBytes(request.allHTTPHeaderFields()));
  return saturatingAdd(size, 2);
}

bool QVXURLRequestMetrics::addHeaderSizeI64(int64_t value) {
  std::lock_guard guard(lock_);
  // Refusing negative values keeps the stored size at 0 or more, as saturatingAdd requires. Adding
  // 0 to an open size counts as a success.
  if (headerSealed_ || value < 0) return false;
  headerSize_ = saturatingAdd(headerSize_, value);
  return true;
}

bool QVXURLRequestMetrics::setHeaderSizeI64(int64_t value) {
  std::lock_guard guard(lock_);
  if (headerSealed_ || value < 0) return false;
  // Setting does not seal, so a later set or evaluation may still replace the value.
  headerSize_ = value;
  return true;
}

bool QVXURLRequestMetrics::addPayloadSizeI64(int64_t value) {
  std::lock_guard guard(lock_);
  if (payloadSealed_ || value < 0) return false;
  payloadSize_ = saturatingAdd(payloadSize_, value);
  return true;
}

bool QVXURLRequestMetrics::setPayloadSizeI64(int64_t value) {
  std::lock_guard guard(lock_);
  if (payloadSealed_ || value < 0) return false;
  payloadSize_ = value;
  return true;
}

int64_t QVXURLRequestMetrics::headerSize() const {
  std::lock_guard guard(lock_);
  return headerSize_;
}

int64_t QVXURLRequestMetrics::payloadSize() const {
  std::lock_guard guard(lock_);
  return payloadSize_;
}

int64_t QVXURLRequestMetrics::totalSize() const {
  // Both sizes are read under one lock, so the total cannot mix a new header size with an old
  // payload size.
  std::lock_guard guard(lock_);
  return saturatingAdd(headerSize_, payloadSize_);
}

bool QVXURLRequestMetrics::active() const {
  std::lock_guard guard(lock_);
  return active_;
}

std::string QVXURLRequestMetrics::description() const { return std::to_string(totalSize()); }

QVXURLRequestMetrics& QVXURLRequestMetrics::evalRequest(const platform::NSURLRequestObject& request,
                                                        bool onlyHeader) {
  std::lock_guard guard(lock_);
  if (headerSealed_ && payloadSealed_) return *this;
  if (!headerSealed_) {
    const int64_t estimate = calculateRequestHeaderSize(request);
    if (estimate >= 0) {
      // The estimate replaces the old size and stays open, so evaluating the same request twice
      // does not count it twice.
      headerSize_ = estimate;
    } else {
      QVXLogAll(communication,
                "url request header size uint64 to int64 conversion overrun. value: %lld",
                static_cast<long long>(estimate));
    }
  }
  if (onlyHeader || payloadSealed_) return *this;
  const auto body = request.httpBody();
  const int64_t bodyLength = signedCount(body ? body->size() : 0);
  if (bodyLength >= 0) {
    // The body length is assigned before the stream's bytes are added, so a repeated call starts
    // afresh. A body of 100 bytes and a stream buffer of 50 give 150.
    payloadSize_ = bodyLength;
  } else {
    QVXLogAll(communication, "url request body size uint64 to int64 conversion overrun. value: %lld",
              static_cast<long long>(bodyLength));
  }
  if (const auto stream = request.httpBodyStream(); stream && stream->hasBytesAvailable()) {
    // Starting from 0 means that a stream which leaves the length untouched adds nothing.
    int64_t length = 0;
    stream->getBuffer(nullptr, &length);
    if (length >= 0) {
      payloadSize_ = saturatingAdd(payloadSize_, length);
    } else {
      QVXLogAll(communication,
                "url request body stream size uint64 to int64 conversion overrun. value: %lld",
                static_cast<long long>(length));
    }
  }
  return *this;
}

QVXURLRequestMetrics& QVXURLRequestMetrics::evalResponse(const platform::Id& response) {
  const auto http = std::dynamic_pointer_cast<platform::NSHTTPURLResponseObject>(response);
  return evalResponse(http ? http->response().get() : nullptr);
}

QVXURLRequestMetrics& QVXURLRequestMetrics::evalResponse(
    const platform::NSHTTPURLResponse* response) {
  std::lock_guard guard(lock_);
  if ((headerSealed_ && payloadSealed_) || response == nullptr) return *this;
  internalEvalResponse(*response);
  return *this;
}

QVXURLRequestMetrics& QVXURLRequestMetrics::evalReceiveTask(
    const platform::Id& task, const std::optional<platform::Bytes>& data) {
  std::lock_guard guard(lock_);
  if (headerSealed_ && payloadSealed_) return *this;
  if (task) {
    // The response goes first because a positive Content-Length seals the payload and so outranks
    // the counts below. With 800 bytes counted and 500 bytes of data, the payload becomes 500;
    // with a Content-Length of 1200 as well, it is 1200.
    if (const auto response = session_task::response(task)) internalEvalResponse(*response);
    if (!payloadSealed_) {
      const int64_t count = session_task::countOfBytesReceived(task);
      if (count >= 1) {
        payloadSize_ = count;
      } else if (count < 0) {
        QVXLogAll(communication, "task size uint64 to int64 conversion overrun. value: %lld",
                  static_cast<long long>(count));
      }
    }
  }
  if (data && !payloadSealed_) payloadSize_ = signedCount(data->size());
  return *this;
}

void QVXURLRequestMetrics::internalEvalResponse(const platform::NSHTTPURLResponse& response) {
  // The status line is counted as "HTTP/1.1 " (9), the digits of the code, a space and the line
  // end, without a reason phrase: code 200 gives 9 + 3 + 1 + 2 = 15.
  int64_t head = 9 + decimalDigits(response.statusCode()) + 1 + 2;
  int64_t expected = 0;
  for (const auto& [name, value] : response.headerFields().all()) {
    head = saturatingAdd(head, signedCount(name.size() + 2 + value.size() + 2));
    if (::strcasecmp(name.c_str(), "content-length") == 0) {
      const int64_t length = longLongValue(value);
      // Zero, negative or unreadable lengths are passed over, and among several positive ones the
      // last wins.
      if (length > 0) expected = length;
    }
  }
  head = saturatingAdd(head, 2);
  if (!headerSealed_) {
    headerSize_ = head;
    headerSealed_ = true;
  }
  // Without a positive length the payload stays open, so that evalReceiveTask can still fill it
  // from the received bytes.
  if (!payloadSealed_ && expected > 0) {
    payloadSize_ = expected;
    payloadSealed_ = true;
    QVXLogAll(communication, "http response: url: %@ , length: %llu",
              QVXAutoTagging::loggableURL(response.url().absoluteString()),
              static_cast<unsigned long long>(saturatingAdd(headerSize_, payloadSize_)));
  }
}

template <class Header, class Body>
QVXURLRequestMetrics& QVXURLRequestMetrics::evalTransactions(
    const std::optional<std::vector<platform::NSURLSessionTaskTransactionMetrics>>& metrics,
    Header header, Body body) {
  std::lock_guard guard(lock_);
  if (!metrics) return *this;
  int64_t headerSum = 0;
  int64_t bodySum = 0;
  for (const auto& transaction : *metrics) {
    // A negative count is taken as 0, so it neither lowers the sum nor breaks saturatingAdd's
    // precondition. Header counts of 200, -1 and 300 give 500.
    headerSum = saturatingAdd(headerSum, std::max<int64_t>(0, header(transaction)));
    bodySum = saturatingAdd(bodySum, std::max<int64_t>(0, body(transaction)));
  }
  // The seals are not consulted here: reported counts replace an earlier estimate, even a final
  // one. Sealing afterwards keeps later request, response and task evaluations from changing them.
  headerSize_ = headerSum;
  headerSealed_ = true;
  payloadSize_ = bodySum;
  payloadSealed_ = true;
  return *this;
}

QVXURLRequestMetrics& QVXURLRequestMetrics::evalBytesSentFromTransactionMetrics(
    const std::optional<std::vector<platform::NSURLSessionTaskTransactionMetrics>>& metrics) {
  return evalTransactions(
      metrics, [](const auto& t) { return t.countOfRequestHeaderBytesSent; },
      [](const auto& t) { return t.countOfRequestBodyBytesSent; });
}

// Sent and received bytes land in the same two fields, so an object used for both directions would
// keep only the later result.
QVXURLRequestMetrics& QVXURLRequestMetrics::evalBytesReceivedFromTransactionMetrics(
    const std::optional<std::vector<platform::NSURLSessionTaskTransactionMetrics>>& metrics) {
  return evalTransactions(
      metrics, [](const auto& t) { return t.countOfResponseHeaderBytesReceived; },
      [](const auto& t) { return t.countOfResponseBodyBytesReceived; });
}

}  // namespace qvx
