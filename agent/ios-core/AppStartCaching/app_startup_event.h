#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"

namespace qvx {

enum class StartType { cold, warm, hot };

constexpr std::string_view textValue(StartType type) {
  switch (type) {
    case StartType::cold:
      return "cold";
    case StartType::warm:
      return "warm";
    case StartType::hot:
      return "hot";
  }
  return "cold";
}

// "cold", "warm" or "hot"; nothing for any other text.
std::optional<StartType> startType(std::string_view text);

// The phase times of an app start, in seconds on the agent clock.
struct AppStartupPhases {
  double preRuntimeInit = 0;
  double runtimeInit = 0;
  double uiKitInit = 0;
  double appInit = 0;
  double firstFrameRender = 0;
  double didBecomeActive = 0;
  double willEnterForeground = 0;

  // Milliseconds of each phase: ten keys measured from preRuntimeInit for cold and warm starts,
  // the two "initial_frame_render" keys for a hot start. A value that is no finite number in the
  // signed 64-bit range is left out.
  platform::ValueDict makeAttributes(StartType type) const;
};

// One app start as an event. Its attributes are worked out on first access and kept.
class AppStartupEvent final : public BeaconEventBuildable {
 public:
  AppStartupEvent(platform::ValueDict customAttributes, DispatchType dispatchType, StartType type,
                  double startTimestamp, double duration, AppStartupPhases startupPhases,
                  std::int64_t viewSequence);

  platform::ValueDict attributes() const override;
  platform::ValueDict customAttributes() const override { return customAttributes_; }
  DispatchType dispatchType() const override { return dispatchType_; }

  StartType type() const { return type_; }

 private:
  platform::ValueDict makeAttributes() const;

  platform::ValueDict customAttributes_;
  DispatchType dispatchType_;
  mutable std::once_flag attributesOnce_;
  mutable platform::ValueDict attributes_;
  StartType type_;
  double startTimestamp_;
  double duration_;
  AppStartupPhases startupPhases_;
  std::int64_t viewSequence_;
};

}  // namespace qvx
