#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "agent/ios-core/WebRequests/web_request_event.h"

namespace qvx {

// The web request instrumentation's hooks for the classic core: the header provider that tags a
// request, the callback with each finished request and the callback at each resume. It keeps the
// blocks; the instrumentation that calls them lands later.
class WebRequestInstrumentor {
 public:
  // The "x-quorvane" value for a request being tagged (none: do not tag).
  using HeaderProvider = std::function<std::optional<std::string>()>;
  using EventCallback = std::function<void(const WebRequestEvent&, const std::string& header)>;
  using ResumeCallback = std::function<void(const std::string& header)>;

  virtual ~WebRequestInstrumentor() = default;
  virtual void set2ndGenHeaderProvider(HeaderProvider provider) {
    std::lock_guard lock(mutex_);
    headerProvider_ = std::move(provider);
  }
  virtual void set2ndGenEventCallback(EventCallback callback) {
    std::lock_guard lock(mutex_);
    eventCallback_ = std::move(callback);
  }
  virtual void set2ndGenResumeCallback(ResumeCallback callback) {
    std::lock_guard lock(mutex_);
    resumeCallback_ = std::move(callback);
  }
  HeaderProvider headerProvider() const {
    std::lock_guard lock(mutex_);
    return headerProvider_;
  }
  EventCallback eventCallback() const {
    std::lock_guard lock(mutex_);
    return eventCallback_;
  }
  ResumeCallback resumeCallback() const {
    std::lock_guard lock(mutex_);
    return resumeCallback_;
  }

 private:
  mutable std::mutex mutex_;
  HeaderProvider headerProvider_;
  EventCallback eventCallback_;
  ResumeCallback resumeCallback_;
};

}  // namespace qvx
