/*
 * Holds the facts of one move between views and turns them into an attribute dictionary on the
 * first read, handing out a copy each time.
 */
#include "agent/ios-core/Context/navigation_event.h"

#include <utility>

namespace qvx {

NavigationEvent::NavigationEvent(std::optional<std::string> viewName,
                                 std::optional<std::string> detectedViewName,
                                 std::int64_t startTimeMs, std::optional<std::string> viewId,
                                 std::int64_t viewSequence)
    : viewName_(std::move(viewName)),
      detectedViewName_(std::move(detectedViewName)),
      startTimeMs_(startTimeMs),
      viewId_(std::move(viewId)),
      viewSequence_(viewSequence) {}

platform::ValueDict NavigationEvent::attributes() const {
  // Threads that read at the same moment wait for a single build. The source fields do not change
  // after construction, so the kept dictionary cannot go stale.
  std::call_once(built_, [this] {
    auto& a = attributes_;
    a["characteristics.has_navigation"] = true;
    a["start_time"] = startTimeMs_;
    a["duration"] = std::int64_t{0};
    // An unknown source value leaves its key out instead of writing an empty one.
    if (viewName_) a["view.source.name"] = *viewName_;
    if (detectedViewName_) a["view.source.detected_name"] = *detectedViewName_;
    if (viewId_) a["view.source.instance_id"] = *viewId_;
    a["view.sequence_number"] = viewSequence_;
  });
  return attributes_;
}

}  // namespace qvx
