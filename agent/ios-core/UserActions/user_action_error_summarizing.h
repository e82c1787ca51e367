#pragma once

#include <memory>
#include <mutex>

#include "agent/ios-core/Contracts/visibility_change_listener_protocol.h"
#include "agent/ios-core/Contracts/pre_schedule_handling.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// Adds an event that belongs to the active or a recently finished user action to that action's
// error summary; does not change the attributes. Implemented by the user-action controller.
class UserActionErrorSummarizing {
 public:
  virtual ~UserActionErrorSummarizing() = default;
  virtual void includeEvent(const platform::ValueDict& attributes) = 0;
};

// Stands in for the user-action controller until it is built: counts nothing, delays no event and
// ignores the app's visibility changes.
class UserActionControllerPlaceholder final : public UserActionErrorSummarizing,
                                              public PreScheduleHandling,
                                              public VisibilityChangeListenerProtocol {
 public:
  void includeEvent(const platform::ValueDict&) override {}
  void onToBackground() override {}
  void onToForeground() override {}
  bool shouldDelay(const BeaconEventBuildable&) override { return false; }
  // Nothing is held: the event goes straight back to the sink.
  void delay(std::shared_ptr<BeaconEventBuildable> event) override {
    if (auto sink = releasedEventSink()) sink->takeReleasedEvent(std::move(event));
  }
  std::shared_ptr<ReleasedEventSink> releasedEventSink() const {
    std::lock_guard guard(lock_);
    return sink_.lock();
  }
  void setReleasedEventSink(std::weak_ptr<ReleasedEventSink> sink) {
    std::lock_guard guard(lock_);
    sink_ = std::move(sink);
  }

 private:
  mutable std::mutex lock_;
  std::weak_ptr<ReleasedEventSink> sink_;
};

}  // namespace qvx
