#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/Contracts/pre_schedule_handling.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "agent/ios-core/Contracts/screen_provider_protocol.h"
#include "platform/foundation/values/date.h"
#include "tests/agent/core/Communication/routing_manager_double.h"
#include "tests/agent/core/Timeline/clock_timeline.h"

namespace qvx {

// The size is constant; the scale is the one value a test picks, as it drives the conversion from
// points to pixels.
class FixedScreen final : public ScreenProviderProtocol {
 public:
  explicit FixedScreen(double scale) : scale_(scale) {}
  double width() override { return 375; }
  double height() override { return 667; }
  double scale() override { return scale_; }

 private:
  double scale_;
};

// The user action controller's side of the hand-over: holds every interaction event.
class RecordingPreSchedule final : public PreScheduleHandling {
 public:
  // The event is ignored: the answer is the flag alone, so a test decides the route before it
  // emits.
  bool shouldDelay(const BeaconEventBuildable&) override { return delays; }
  void delay(std::shared_ptr<BeaconEventBuildable> event) override { delayed.push_back(event); }
  bool delays = true;
  std::vector<std::shared_ptr<BeaconEventBuildable>> delayed;
};

// The pipeline's entry: records where each event went.
class RecordingPipeline final : public RoutingManagerDouble<RecordingPreSchedule> {
 public:
  // The handler must exist before the first event arrives, and `all` dereferences it without a
  // check.
  RecordingPipeline() { handler = std::make_shared<RecordingPreSchedule>(); }
  void onDeferred(std::shared_ptr<BeaconEventBuildable> event) override {
    deferred.push_back(event);
  }
  void onEnriched(std::shared_ptr<BeaconEventBuildable> event) override {
    scheduled.push_back(event);
  }

  // Every event handed over, wherever it went.
  std::vector<platform::ValueDict> all() const {
    // The result is grouped by destination, not by order of arrival. Attributes are read at the
    // time of this call, so changes made to an event after it was recorded show up here.
    std::vector<platform::ValueDict> out;
    for (const auto& e : handler->delayed) out.push_back(e->attributes());
    for (const auto& e : scheduled) out.push_back(e->attributes());
    for (const auto& e : deferred) out.push_back(e->attributes());
    return out;
  }

  std::vector<std::shared_ptr<BeaconEventBuildable>> scheduled;
  std::vector<std::shared_ptr<BeaconEventBuildable>> deferred;
};

// Touch and gesture start switched on, so a test has to turn one off to see it suppressed.
// Rotation is fixed to off.
class SwitchedConfiguration final : public Gen3ConfigProvider {
 public:
  bool gen3Enabled() const override { return true; }
  bool rum3gIDsEnabled() const override { return false; }
  bool isTouchUserInteractionEnabled() const override { return touch; }
  bool isRotationUserInteractionEnabled() const override { return false; }
  bool isGestureUserInteractionEnabled() const override { return gesture; }
  bool touch = true;
  bool gesture = true;
};

// Event reporting is the one answer that can change, through `allow`; the other permissions stay
// granted.
class SwitchedPrivacy final : public DataPrivacyManagerInternalProtocol {
 public:
  DataCollectionLevel dataCollectionLevel() override { return DataCollectionLevel::userBehavior; }
  bool shouldAllowViewContextTracking() override { return true; }
  bool shouldEnrichGeolocation() override { return true; }
  bool shouldAllowUserActions() override { return true; }
  bool shouldAllowEventsReporting() override { return allow; }
  bool isCrashReportingOptedIn() override { return true; }
  bool allow = true;
};

}  // namespace qvx
