#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/Persistence/ItemStore/SessionConfig/session_config.h"
#include "agent/ios-core/Context/view_context_internal_protocol.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/DeviceState/dynamic_data_provider_protocol.h"
#include "agent/ios-core/Contracts/basic_data_provider_protocol.h"
#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "agent/ios-core/Contracts/pre_schedule_handling.h"
#include "agent/ios-core/Contracts/visibility_change_listener_protocol.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "agent/ios-core/UserActions/user_action_error_summarizing.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace platform {
// Readable values in test failures.
inline void PrintTo(const Value& value, std::ostream* os) { *os << value.description(); }
}  // namespace platform

namespace qvx {

// An event as a producer hands it over.
class TestEvent final : public StoredAttributesEvent {
 public:
  // Only the attributes are required; custom attributes default to empty and dispatch to normal.
  // The constructor is not explicit, so a bare dictionary converts to an event.
  TestEvent(platform::ValueDict attributes, platform::ValueDict custom = {},
            DispatchType dispatch = DispatchType::normal)
      : StoredAttributesEvent(std::move(attributes), std::move(custom)), dispatch_(dispatch) {}
  DispatchType dispatchType() const override { return dispatch_; }

 private:
  DispatchType dispatch_;
};

// Time is frozen at the value given in seconds since 1970, so timestamps derived from it can be
// compared exactly.
class FakeTimeline final : public TimelineProtocol {
 public:
  explicit FakeTimeline(double seconds) : seconds_(seconds) {}
  platform::Date agentTime() const override {
    return platform::Date::withTimeIntervalSince1970(seconds_);
  }

 private:
  double seconds_;
};

// All answers are constants. The short version is deliberately the empty one, which lets a test
// follow the path where a fact is absent.
class FakeBasicData final : public BasicDataProviderProtocol {
 public:
  std::string agentVersion() const override { return "8.349.1.1003"; }
  std::string operatingSystemName() const override { return "iOS"; }
  std::string operatingSystemVersion() const override { return "17.2"; }
  std::string deviceManufacturer() const override { return "Apple"; }
  std::optional<std::string> deviceModelIdentifier() const override { return "iPhone15,2"; }
  bool isDeviceRooted() override { return false; }
  std::optional<std::string> appVersion() const override { return "412"; }
  std::optional<std::string> appShortVersion() const override { return std::nullopt; }
  std::optional<std::string> appBundle() const override { return "com.example.app"; }
  std::optional<std::string> executableName() const override { return "App"; }
};

// Width, height and battery are read at the time of the call, so a test can change them between
// two events. Scale and orientation stay fixed.
class FakeDynamicData final : public DynamicDataProviderProtocol {
 public:
  std::int64_t screenWidth() override { return width; }
  std::int64_t screenHeight() override { return height; }
  float screenScale() override { return 3.0f; }
  std::optional<std::string> deviceOrientation() override { return "portrait"; }
  std::optional<double> deviceBatteryLevel() override { return battery; }
  std::int64_t width = 1170;
  std::int64_t height = 2532;
  // Empty until a test sets it, which stands for a level that cannot be determined.
  std::optional<double> battery;
};

// The answers follow from the one level field. Off refuses view tracking, user actions and event
// reporting; a level between off and userBehavior allows those three but still refuses
// geolocation.
class FakePrivacy final : public DataPrivacyManagerInternalProtocol {
 public:
  DataCollectionLevel dataCollectionLevel() override { return level; }
  bool shouldAllowViewContextTracking() override { return level != DataCollectionLevel::off; }
  bool shouldEnrichGeolocation() override { return level == DataCollectionLevel::userBehavior; }
  bool shouldAllowUserActions() override { return level != DataCollectionLevel::off; }
  bool shouldAllowEventsReporting() override { return level != DataCollectionLevel::off; }
  // Independent of the level, so it stays true even when the level is off.
  bool isCrashReportingOptedIn() override { return true; }
  DataCollectionLevel level = DataCollectionLevel::userBehavior;
};

// Hands out the same config object on each call, so a change made through one pointer is seen by
// all holders. Reading, persisting and randomizing do nothing, and the callback passed to
// setShouldRandomizeIds is dropped without being called.
class FakeSessionStore final : public SessionConfigStoreProtocol {
 public:
  void read() override {}
  void persist() override {}
  void randomizeIds() override {}
  std::shared_ptr<SessionConfigProtocol> getSessionConfig() override { return config; }
  // Null stands for no earlier session to restore, whatever the config field holds.
  std::shared_ptr<SessionConfigProtocol> getRestoredSessionConfig() override { return nullptr; }
  void setShouldRandomizeIds(std::function<bool()>) override {}
  std::shared_ptr<SessionConfig> config =
      std::make_shared<SessionConfig>(1, 0, 0, true, true, 0, 0, nullptr, nullptr);
};

// Starting a view or changing visibility has no effect here; the current context and the view
// record change only when a test assigns them.
class FakeViewContext final : public ViewContextInternalProtocol {
 public:
  std::shared_ptr<const ViewContext::Context> getCurrentContext() override { return current; }
  void includeEvent(const platform::ValueDict&) override { ++included; }
  void startView(const platform::ValueDict&) override {}
  void startViewInternally(const std::optional<std::string>&,
                           const std::optional<std::string>&) override {}
  // Returns the prepared record whatever the timestamp, with no check that the view was active
  // then. The timestamp is kept so that a test can assert which moment was looked up.
  std::optional<ViewContext::ViewRecord> viewAt(std::int64_t timestampMillis) override {
    askedAt = timestampMillis;
    return view;
  }
  bool emitBackgroundNavigationEvent() override { return false; }
  void onToBackground() override {}
  void onToForeground() override {}

  std::shared_ptr<const ViewContext::Context> current;
  std::optional<ViewContext::ViewRecord> view;
  // Holds the latest lookup only. It is optional so that "never asked" differs from being asked
  // about time 0.
  std::optional<std::int64_t> askedAt;
  std::atomic<int> included{0};
};

// A view record of a view that has not ended.
inline ViewContext::ViewRecord viewRecord(std::string viewId, std::optional<std::string> viewName,
                                          std::optional<std::string> detectedViewName) {
  // The context takes the view id third, after both names, whereas this helper takes it first.
  // Swapped strings could still compile, so keep the order in mind when editing.
  return {std::make_shared<const ViewContext::Context>(std::move(viewName),
                                                       std::move(detectedViewName),
                                                       std::move(viewId), 1),
          0, std::nullopt};
}

// Counts the events handed to it.
class CountingSummarizer final : public UserActionErrorSummarizing {
 public:
  void includeEvent(const platform::ValueDict&) override { ++count; }
  // Atomic because events may be handed over from several threads; the content of the events is
  // not kept.
  std::atomic<int> count{0};
};

// The user-action side of the event path doing nothing: counts nothing, delays no event and
// ignores the app's visibility changes.
class InertUserActionController final : public UserActionErrorSummarizing,
                                        public PreScheduleHandling,
                                        public VisibilityChangeListenerProtocol {
 public:
  void includeEvent(const platform::ValueDict&) override {}
  void onToBackground() override {}
  void onToForeground() override {}
  // Answering false lets each event go straight on. Since delay below discards what it is given, a
  // caller that ignored this answer would lose the event.
  bool shouldDelay(const BeaconEventBuildable&) override { return false; }
  void delay(std::shared_ptr<BeaconEventBuildable>) override {}
};

}  // namespace qvx
