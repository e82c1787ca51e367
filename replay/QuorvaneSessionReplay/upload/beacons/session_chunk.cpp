/*
 * Keeps a chunk's event list and its set of screenshots in step as events are added.
 */
#include "replay/QuorvaneSessionReplay/upload/beacons/session_chunk.h"

#include <algorithm>

namespace qvx::replay {

void SessionChunk::add(const std::shared_ptr<Event>& event) {
  if (!event) return;
  events_.push_back(event);
  const auto metadata = event->uiMetadata();
  if (!metadata || !metadata->screenshotId) return;
  const std::string& screenshotId = *metadata->screenshotId;
  // The set orders by id, then time, so insert() alone would keep one id twice, for example at
  // times 10 and 12; this search compares ids only.
  const bool known = std::any_of(screenshots_.begin(), screenshots_.end(),
                                 [&](const ScreenshotInfo& info) { return info.md5 == screenshotId; });
  if (!known) screenshots_.insert(ScreenshotInfo{screenshotId, event->startTime()});
}

}  // namespace qvx::replay
