#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/ios-core/WebRequests/http_request_event_data.h"
#include "agent/ios-core/WebRequests/trace_context_hint.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// The body chunks of a response in arrival order: an immutable list whose copies share every chunk,
// so copying it or appending a chunk costs the same whatever the body holds.
class ResponseChunks {
 public:
  ResponseChunks() = default;
  // This list and the chunk after its last one; this list is unchanged.
  ResponseChunks appending(platform::Bytes chunk) const;
  std::size_t count() const { return last_ ? last_->count : 0; }
  std::size_t byteCount() const { return last_ ? last_->byteCount : 0; }
  bool empty() const { return !last_; }
  // The chunks joined in arrival order.
  platform::Bytes joined() const;

 private:
  struct Node {
    platform::Bytes chunk;
    std::shared_ptr<const Node> previous;
    std::size_t count = 0;
    std::size_t byteCount = 0;
    // Releases a long chain without one nested call per chunk.
    ~Node();
  };
  std::shared_ptr<const Node> last_;
};

// What the agent has learnt of one tagged request (a value: readers get a copy). The body chunks
// are shared, so a copy holds no body bytes of its own and the body is joined only when read.
struct WebRequestRegistryItem {
  std::optional<double> startDate;
  std::optional<double> endDate;
  std::int64_t bytesSent = 0;
  std::int64_t bytesReceived = 0;
  std::optional<std::map<std::string, std::string>> responseHeaders;
  std::int64_t statusCode = -1;
  std::shared_ptr<const WebRequestError> error;
  bool preciseMetricsReceived = false;
  std::optional<std::string> networkProtocolName;
  std::optional<TraceContextHint> traceContextHint;
  ResponseChunks responseData;

  // The chunks joined in arrival order.
  platform::Bytes responseBody() const { return responseData.joined(); }
};

// The values of one update; each absent one leaves its field as it is. A body chunk is appended.
struct WebRequestRegistryUpdate {
  std::optional<TraceContextHint> traceContextHint{};
  std::optional<double> startDate{};
  std::optional<double> endDate{};
  std::optional<std::int64_t> bytesSent{};
  std::optional<std::int64_t> bytesReceived{};
  std::optional<std::map<std::string, std::string>> responseHeaders{};
  std::optional<platform::Bytes> responseBody{};
  std::optional<std::int64_t> statusCode{};
  std::shared_ptr<const WebRequestError> error{};
  std::optional<bool> preciseMetricsReceived{};
  std::optional<std::string> networkProtocolName{};
};

class WebRequestRegistryProtocol {
 public:
  virtual ~WebRequestRegistryProtocol() = default;
  virtual void add(const std::string& tag) = 0;
  virtual void update(const std::string& tag, WebRequestRegistryUpdate values) = 0;
  virtual std::optional<WebRequestRegistryItem> item(const std::string& tag) const = 0;
  virtual void remove(const std::string& tag) = 0;
};

// The requests the agent has tagged and not yet reported, by tag ("x-quorvane" value). Every
// operation is one pass under a mutex. `add` also drops the entries of requests that ended more
// than 1800 s ago (their event was never made); an entry whose request has not ended stays.
class WebRequestRegistry final : public WebRequestRegistryProtocol {
 public:
  static constexpr double kEndedEntryLifetime = 1800;

  // `now`: seconds since 1970 on the agent clock.
  explicit WebRequestRegistry(std::function<double()> now);

  void add(const std::string& tag) override;
  void update(const std::string& tag, WebRequestRegistryUpdate values) override;
  std::optional<WebRequestRegistryItem> item(const std::string& tag) const override;
  void remove(const std::string& tag) override;
  std::size_t count() const;

 private:
  std::function<double()> now_;
  mutable std::mutex mutex_;
  std::map<std::string, WebRequestRegistryItem> registry_;
};

}  // namespace qvx
