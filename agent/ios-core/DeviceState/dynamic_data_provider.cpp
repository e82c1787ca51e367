/*
 * Serves cached screen and device values, filling the screen values on first need. A getter checks
 * its cached value, triggers a refresh if that is missing, and then reads the cache again. The
 * refresh reads the screen on the main thread and writes the results on the access queue, which
 * guards all cached fields.
 */
#include "agent/ios-core/DeviceState/dynamic_data_provider.h"

#include <utility>

#include "agent/ios-core/Events/int_value_converter.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/threads/thread.h"

namespace qvx {

namespace {

// Pixels for a length in points, truncated toward zero; 0 for a product that is no finite
// number in range (no real screen gives one).
std::int64_t pixels(double points, double scale) {
  return IntValueConverter::int64Value(points * scale).value_or(0);
}

}  // namespace

std::shared_ptr<DynamicDataProvider> DynamicDataProvider::make(
    std::shared_ptr<ScreenProviderProtocol> screenProvider,
    std::shared_ptr<DeviceStateMonitorProtocol> deviceStateMonitor) {
  // The constructor is private, so std::make_shared cannot reach it. Registration follows as a
  // second step because a shared_ptr to the object must exist first.
  std::shared_ptr<DynamicDataProvider> provider(
      new DynamicDataProvider(std::move(screenProvider), std::move(deviceStateMonitor)));
  provider->deviceStateMonitor_->stateChanges().addListener(provider);
  return provider;
}

DynamicDataProvider::DynamicDataProvider(
    std::shared_ptr<ScreenProviderProtocol> screenProvider,
    std::shared_ptr<DeviceStateMonitorProtocol> deviceStateMonitor)
    : screenProvider_(std::move(screenProvider)),
      deviceStateMonitor_(std::move(deviceStateMonitor)),
      accessQueue_(Dispatching::serial(kQueueLabel)) {}

// Off the main thread this only queues itself there and returns, so the caller's next read may
// still find 0. The weak pointer lets the provider go away before the queued call runs.
void DynamicDataProvider::updateScreenValues() {
  if (!platform::Thread::isMainThread()) {
    std::weak_ptr<DynamicDataProvider> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
      if (auto self = weak.lock()) self->updateScreenValues();
    });
    return;
  }
  // The screen is read before entering accessQueue_, so the queue is held only for the
  // assignments.
  const double scale = screenProvider_->scale();
  const std::int64_t height = pixels(screenProvider_->height(), scale);
  const std::int64_t width = pixels(screenProvider_->width(), scale);
  accessQueue_.sync([&] {
    screenScale_ = static_cast<float>(scale);
    screenHeightPixels_ = height;
    screenWidthPixels_ = width;
    // Keeps the stored size in portrait terms. A landscape screen of 844 by 390 points at scale 3
    // gives width 2532 and height 1170, stored swapped as width 1170 and height 2532.
    if (cachedOrientation_ == DeviceOrientation::landscape) {
      std::swap(screenHeightPixels_, screenWidthPixels_);
    }
  });
}

std::int64_t DynamicDataProvider::screenWidth() {
  // The refresh must stay outside the queue block, since it enters accessQueue_ itself and a
  // nested sync on a serial queue would wait for itself.
  if (accessQueue_.syncReturning([&] { return screenWidthPixels_; }) < 1) updateScreenValues();
  return accessQueue_.syncReturning([&] { return screenWidthPixels_; });
}

std::int64_t DynamicDataProvider::screenHeight() {
  if (accessQueue_.syncReturning([&] { return screenHeightPixels_; }) < 1) updateScreenValues();
  return accessQueue_.syncReturning([&] { return screenHeightPixels_; });
}

float DynamicDataProvider::screenScale() {
  if (accessQueue_.syncReturning([&] { return screenScale_; }) <= 0) updateScreenValues();
  return accessQueue_.syncReturning([&] { return screenScale_; });
}

std::optional<std::string> DynamicDataProvider::deviceOrientation() {
  return accessQueue_.syncReturning([&]() -> std::optional<std::string> {
    if (!cachedOrientation_) return std::nullopt;
    return std::string(textValue(*cachedOrientation_));
  });
}

std::optional<double> DynamicDataProvider::deviceBatteryLevel() {
  return accessQueue_.syncReturning([&] { return batteryLevel_; });
}

void DynamicDataProvider::setCachedOrientationForTesting(
    std::optional<DeviceOrientation> orientation) {
  accessQueue_.sync([&] { cachedOrientation_ = orientation; });
}

}  // namespace qvx
