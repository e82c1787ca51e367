#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/transfer/url_transfer.h"
#include "platform/foundation/url/url_request.h"
#include "platform/runtime/object.h"

namespace platform {
class NSURLRequestObject;
}

namespace qvx {

// The header and payload bytes of one web request or response. A size is open until sealed:
// adding, setting and the request and response evaluations leave a sealed size alone; the
// transaction-metrics evaluations overwrite it. Sizes never go negative (a negative value is
// dropped) and sums saturate at the largest signed 64-bit value. An object made inactive is sealed
// from the start and reports 0. Every operation takes the object's (recursive) lock.
class QVXURLRequestMetrics {
 public:
  static std::shared_ptr<QVXURLRequestMetrics> createActive(bool active);
  // The HTTP/1.1 head of the request: request line, the request's own header fields, end line.
  static int64_t calculateRequestHeaderSize(const platform::NSURLRequestObject& request);

  bool addHeaderSizeI64(int64_t value);
  bool setHeaderSizeI64(int64_t value);
  bool addPayloadSizeI64(int64_t value);
  bool setPayloadSizeI64(int64_t value);
  int64_t headerSize() const;
  int64_t payloadSize() const;
  int64_t totalSize() const;
  bool active() const;
  // totalSize in decimal.
  std::string description() const;

  // The request's head estimate and, unless `onlyHeader`, its body length plus what its body
  // stream's buffer holds (the stream is not read).
  QVXURLRequestMetrics& evalRequest(const platform::NSURLRequestObject& request, bool onlyHeader);
  // The response's head (sealed) and a positive Content-Length as final payload; a response that
  // is no HTTP response (or none) changes nothing.
  QVXURLRequestMetrics& evalResponse(const platform::Id& response);
  QVXURLRequestMetrics& evalResponse(const platform::NSHTTPURLResponse* response);
  // What a session task received: its response (as evalResponse), then, while the payload is
  // open, its count of received bytes (when 1 or more) and the data's length in its place. The
  // payload stays open.
  QVXURLRequestMetrics& evalReceiveTask(const platform::Id& task,
                                        const std::optional<platform::Bytes>& data);
  // The exact bytes the loading system reports; none changes nothing, an empty list gives 0/0.
  QVXURLRequestMetrics& evalBytesSentFromTransactionMetrics(
      const std::optional<std::vector<platform::NSURLSessionTaskTransactionMetrics>>& metrics);
  QVXURLRequestMetrics& evalBytesReceivedFromTransactionMetrics(
      const std::optional<std::vector<platform::NSURLSessionTaskTransactionMetrics>>& metrics);

 private:
  void internalEvalResponse(const platform::NSHTTPURLResponse& response);
  // Sums header and body bytes of the transactions (saturating) and seals both sizes.
  template <class Header, class Body>
  QVXURLRequestMetrics& evalTransactions(
      const std::optional<std::vector<platform::NSURLSessionTaskTransactionMetrics>>& metrics,
      Header header, Body body);

  mutable std::recursive_mutex lock_;
  bool headerSealed_ = false;
  int64_t headerSize_ = 0;
  bool payloadSealed_ = false;
  int64_t payloadSize_ = 0;
  bool active_ = false;
};

namespace qvx_request_metrics_detail {
// a + b for non-negative values, the largest signed 64-bit value when it would overflow.
int64_t saturatingAdd(int64_t a, int64_t b);
// A byte count of the platform as a signed 64-bit value (negative when it does not fit).
int64_t signedCount(uint64_t count);
}  // namespace qvx_request_metrics_detail

}  // namespace qvx
