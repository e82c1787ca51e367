/*
 * Turns the raw timestamps of one app start into the attributes of an event. AppStartupPhases
 * supplies the keys of the single phases, relative to the start of the launch, and AppStartupEvent
 * adds the overall start, duration, type and view keys on top. The inputs are in seconds and pass
 * through put(), which writes milliseconds. Custom attributes are kept apart and do not enter this
 * result.
 */
#include "agent/ios-core/AppStartCaching/app_startup_event.h"

#include <string>
#include <utility>

#include "agent/ios-core/Events/int_value_converter.h"

namespace qvx {

namespace {

// Seconds as whole milliseconds, truncated toward zero; left out when that is no number in the
// signed 64-bit range.
void put(platform::ValueDict& attributes, const char* key, double seconds) {
  if (const auto ms = IntValueConverter::int64Value(seconds * 1000.0)) {
    attributes[key] = platform::Value(*ms);
  }
}

}  // namespace

// The match is exact and case-sensitive; it reverses textValue().
std::optional<StartType> startType(std::string_view text) {
  if (text == "cold") return StartType::cold;
  if (text == "warm") return StartType::warm;
  if (text == "hot") return StartType::hot;
  return std::nullopt;
}

platform::ValueDict AppStartupPhases::makeAttributes(StartType type) const {
  platform::ValueDict attributes;
  // A hot start has no process launch to measure, so its single phase runs from
  // willEnterForeground to didBecomeActive and the other phase times are ignored.
  if (type == StartType::hot) {
    attributes["app_start.ios.initial_frame_render.start_time"] = platform::Value(std::int64_t{0});
    put(attributes, "app_start.ios.initial_frame_render.end_time",
        didBecomeActive - willEnterForeground);
    return attributes;
  }
  const double origin = preRuntimeInit;
  attributes["app_start.ios.pre_runtime_init.start_time"] = platform::Value(std::int64_t{0});
  // Each phase ends where the next begins, so inner timestamps are written twice. With
  // preRuntimeInit 10.0 and runtimeInit 10.25, pre_runtime_init ends at 250 and runtime_init
  // starts at 250.
  put(attributes, "app_start.ios.pre_runtime_init.end_time", runtimeInit - origin);
  put(attributes, "app_start.ios.runtime_init.start_time", runtimeInit - origin);
  put(attributes, "app_start.ios.runtime_init.end_time", uiKitInit - origin);
  put(attributes, "app_start.ios.uikit_init.start_time", uiKitInit - origin);
  put(attributes, "app_start.ios.uikit_init.end_time", appInit - origin);
  put(attributes, "app_start.ios.application_init.start_time", appInit - origin);
  put(attributes, "app_start.ios.application_init.end_time", firstFrameRender - origin);
  put(attributes, "app_start.ios.initial_frame_render.start_time", firstFrameRender - origin);
  put(attributes, "app_start.ios.initial_frame_render.end_time", didBecomeActive - origin);
  return attributes;
}

AppStartupEvent::AppStartupEvent(platform::ValueDict customAttributes, DispatchType dispatchType,
                                 StartType type, double startTimestamp, double duration,
                                 AppStartupPhases startupPhases, std::int64_t viewSequence)
    : customAttributes_(std::move(customAttributes)),
      dispatchType_(dispatchType),
      type_(type),
      startTimestamp_(startTimestamp),
      duration_(duration),
      startupPhases_(startupPhases),
      viewSequence_(viewSequence) {}

platform::ValueDict AppStartupEvent::attributes() const {
  // Concurrent first callers wait for one computation. The fields it reads do not change after
  // construction, so the kept result stays right; callers get a copy.
  std::call_once(attributesOnce_, [this] { attributes_ = makeAttributes(); });
  return attributes_;
}

platform::ValueDict AppStartupEvent::makeAttributes() const {
  platform::ValueDict attributes = startupPhases_.makeAttributes(type_);
  attributes["characteristics.has_app_start"] = platform::Value(true);
  attributes["app_start.type"] = platform::Value(std::string(textValue(type_)));
  put(attributes, "start_time", startTimestamp_);
  put(attributes, "duration", duration_);
  // These two keys are relative to the app start itself: a duration of 1.5 seconds gives 0 and
  // 1500. If put() left the duration out, the end time is missing too.
  attributes["app_start.start_time"] = platform::Value(std::int64_t{0});
  if (const auto duration = attributes.find("duration"); duration != attributes.end()) {
    attributes["app_start.end_time"] = duration->second;
  }
  attributes["characteristics.has_navigation"] = platform::Value(true);
  attributes["view.sequence_number"] = platform::Value(viewSequence_);
  attributes["characteristics.has_visibility_change"] = platform::Value(true);
  attributes["visibility.state"] = platform::Value("foreground");
  return attributes;
}

}  // namespace qvx
