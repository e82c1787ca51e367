/*
 * Keeps one record per request tag behind a single mutex, from its adding until it is removed or
 * swept some time after its end. An update merges in only the values it carries and is ignored for
 * an unknown tag, so add has to come first. Readers get a copy of the record. Body data is a
 * linked list of chunks that such copies share.
 */
#include "agent/ios-core/WebRequests/web_request_registry.h"

#include <algorithm>

namespace qvx {

// Left to the default, a body of 10,000 chunks would nest 10,000 destructor calls. A node that
// another list still holds ends the walk, since that list needs the rest of the chain.
ResponseChunks::Node::~Node() {
  std::shared_ptr<const Node> next = std::move(previous);
  // A node only this one holds goes here, its own chain taken first, so no destructor nests.
  while (next && next.use_count() == 1) {
    std::shared_ptr<const Node> after = std::move(const_cast<Node&>(*next).previous);
    next = std::move(after);
  }
}

ResponseChunks ResponseChunks::appending(platform::Bytes chunk) const {
  auto node = std::make_shared<Node>();
  node->count = count() + 1;
  // The size has to be read before the next statement moves the chunk away.
  node->byteCount = byteCount() + chunk.size();
  node->chunk = std::move(chunk);
  node->previous = last_;
  ResponseChunks list;
  list.last_ = std::move(node);
  return list;
}

platform::Bytes ResponseChunks::joined() const {
  platform::Bytes body(byteCount());
  std::size_t end = body.size();
  // Nodes link from newest to oldest, so the body is filled from its end: chunks that arrived as
  // 3, 2 and 4 bytes are written at offsets 5, 3 and 0, the last one first.
  for (const Node* node = last_.get(); node != nullptr; node = node->previous.get()) {
    end -= node->chunk.size();
    std::copy(node->chunk.begin(), node->chunk.end(), body.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return body;
}

WebRequestRegistry::WebRequestRegistry(std::function<double()> now) : now_(std::move(now)) {}

void WebRequestRegistry::add(const std::string& tag) {
  const double now = now_();
  std::lock_guard lock(mutex_);
  // Only this call sweeps, and only entries with an end date; one that never ended stays until
  // remove().
  std::erase_if(registry_, [now](const auto& entry) {
    const auto& end = entry.second.endDate;
    return end && now - *end > kEndedEntryLifetime;
  });
  registry_.insert_or_assign(tag, WebRequestRegistryItem{});
}

void WebRequestRegistry::update(const std::string& tag, WebRequestRegistryUpdate values) {
  std::lock_guard lock(mutex_);
  const auto found = registry_.find(tag);
  if (found == registry_.end()) return;
  WebRequestRegistryItem& item = found->second;
  if (values.traceContextHint) item.traceContextHint = values.traceContextHint;
  if (values.startDate) item.startDate = values.startDate;
  if (values.endDate) item.endDate = values.endDate;
  if (values.bytesSent) item.bytesSent = *values.bytesSent;
  if (values.bytesReceived) item.bytesReceived = *values.bytesReceived;
  if (values.responseHeaders) item.responseHeaders = std::move(values.responseHeaders);
  if (values.responseBody) {
    // Appending makes a new list, so copies handed out earlier keep the shorter body they had.
    item.responseData = item.responseData.appending(std::move(*values.responseBody));
  }
  if (values.statusCode) item.statusCode = *values.statusCode;
  if (values.error) item.error = std::move(values.error);
  if (values.preciseMetricsReceived) item.preciseMetricsReceived = *values.preciseMetricsReceived;
  if (values.networkProtocolName) item.networkProtocolName = std::move(values.networkProtocolName);
}

std::optional<WebRequestRegistryItem> WebRequestRegistry::item(const std::string& tag) const {
  std::lock_guard lock(mutex_);
  const auto found = registry_.find(tag);
  if (found == registry_.end()) return std::nullopt;
  return found->second;
}

void WebRequestRegistry::remove(const std::string& tag) {
  std::lock_guard lock(mutex_);
  registry_.erase(tag);
}

std::size_t WebRequestRegistry::count() const {
  std::lock_guard lock(mutex_);
  return registry_.size();
}

}  // namespace qvx
