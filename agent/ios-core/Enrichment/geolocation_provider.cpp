/*
 * Cuts a location it is given to two decimal places, publishes the result atomically and then
 * tells the delegate. Both location() and the delegate get the cut copy; the object handed in is
 * not stored.
 */
#include "agent/ios-core/Enrichment/geolocation_provider.h"

#include <cmath>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/foundation/values/format.h"

namespace qvx {
namespace {

// Two decimal places, toward zero: 48.2089 gives 48.2, -16.3788 gives -16.37.
double truncated(double degrees) { return std::trunc(degrees * 100.0) / 100.0; }

std::string text(const platform::CLLocationCoordinate2D& c) {
  return "[" + platform::format("%g", c.latitude) + "," + platform::format("%g", c.longitude) + "]";
}

}  // namespace

GeolocationProvider::GeolocationProvider(std::shared_ptr<LoggerProtocol> logger)
    : logger_(std::move(logger)) {}

// A null location is ignored, so the last one stays in place.
void GeolocationProvider::setGpsLocation(const std::shared_ptr<platform::CLLocation>& location) {
  if (!location) return;
  const auto given = location->coordinate();
  auto cut = platform::CLLocation::make(truncated(given.latitude), truncated(given.longitude));
  if (logger_) {
    logger_->all(LogCategory::measurement, __FILE__, __LINE__,
                 "GPS location is provided: " + text(given) + ", rounded up to " +
                     text(cut->coordinate()));
  }
  location_.store(cut);
  // The store comes first, so a delegate that calls location() from the callback finds this
  // location or a newer one. delegate() has released its lock by now, so the callback may call
  // setDelegate().
  if (auto current = delegate()) current->didUpdateLocation(*this, cut);
}

void GeolocationProvider::setDelegate(const std::shared_ptr<GeolocationProviderDelegate>& delegate) {
  std::lock_guard lock(delegateLock_);
  delegate_ = delegate;
}

std::shared_ptr<GeolocationProviderDelegate> GeolocationProvider::delegate() const {
  std::lock_guard lock(delegateLock_);
  return delegate_.lock();
}

}  // namespace qvx
