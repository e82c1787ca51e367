#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/corelocation/cl_location.h"

namespace qvx {

class GeolocationProvider;
class LoggerProtocol;

class GeolocationProviderDelegate {
 public:
  virtual ~GeolocationProviderDelegate() = default;
  virtual void didUpdateLocation(GeolocationProvider& provider,
                                 const std::shared_ptr<platform::CLLocation>& location) = 0;
};

// The last location handed to the agent, cut to two decimal places. Written on the caller's
// thread, read by the enrichment queue: a reader sees the old or the new location, never a mix.
class GeolocationProvider {
 public:
  explicit GeolocationProvider(std::shared_ptr<LoggerProtocol> logger = {});

  void setGpsLocation(const std::shared_ptr<platform::CLLocation>& location);
  std::shared_ptr<platform::CLLocation> location() const { return location_.load(); }

  void setDelegate(const std::shared_ptr<GeolocationProviderDelegate>& delegate);
  std::shared_ptr<GeolocationProviderDelegate> delegate() const;

 private:
  std::shared_ptr<LoggerProtocol> logger_;
  std::atomic<std::shared_ptr<platform::CLLocation>> location_;
  mutable std::mutex delegateLock_;
  std::weak_ptr<GeolocationProviderDelegate> delegate_;
};

}  // namespace qvx
