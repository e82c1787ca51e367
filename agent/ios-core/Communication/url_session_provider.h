#pragma once

#include <memory>

namespace platform {
class NSURLSession;
}  // namespace platform

namespace qvx {

// The URL session through which the core module's own requests go; the app may hand in its own.
class URLSessionProvider {
 public:
  virtual ~URLSessionProvider() = default;
  virtual std::shared_ptr<platform::NSURLSession> session() const = 0;
  virtual void setSession(std::shared_ptr<platform::NSURLSession> session) = 0;
  // Replaces the session; with none, logs "newSession is nil" and keeps the current one.
  virtual void setSessionObjc(std::shared_ptr<platform::NSURLSession> newSession) = 0;
};

}  // namespace qvx
