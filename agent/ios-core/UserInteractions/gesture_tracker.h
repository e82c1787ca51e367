#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/values/date.h"
#include "platform/uikit/cg_geometry.h"

namespace qvx {

// The path of one finger from down to up (window coordinates, points): lengths and travels of
// every move, and a sample at least every 4 points.
struct GestureTracker {
  struct Sample {
    platform::CGPoint position;
    platform::Date timestamp;
  };

  std::string pointerId;
  platform::CGPoint startPosition;
  platform::Date startTime;
  platform::CGPoint lastPosition;
  platform::CGPoint lastRecordedPosition;
  double totalPathLength = 0;
  double maxDisplacementSquared = 0;
  double positiveXTravel = 0;
  double negativeXTravel = 0;
  double positiveYTravel = 0;
  double negativeYTravel = 0;
  std::vector<Sample> samples;

  GestureTracker() = default;
  GestureTracker(std::string pointer, platform::CGPoint start, platform::Date time)
      : pointerId(std::move(pointer)),
        startPosition(start),
        startTime(time),
        lastPosition(start),
        lastRecordedPosition(start) {}

  void addSample(platform::CGPoint position, platform::Date timestamp, bool forceRecord);
};

}  // namespace qvx
