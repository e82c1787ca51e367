#pragma once

#include <memory>
#include <mutex>

namespace platform {
class NSURLSession;
}  // namespace platform

namespace qvx {

// The URL session through which the agent's own requests go, as the app hands it over.
class URLSessionProvider {
 public:
  virtual ~URLSessionProvider() = default;
  // Replaces the session; none is refused.
  virtual void setSessionObjc(std::shared_ptr<platform::NSURLSession> newSession) {
    if (!newSession) return;
    std::lock_guard lock(mutex_);
    session_ = std::move(newSession);
  }
  virtual std::shared_ptr<platform::NSURLSession> session() const {
    std::lock_guard lock(mutex_);
    return session_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<platform::NSURLSession> session_;
};

}  // namespace qvx
