#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/ios-core/Contracts/beacon_event_buildable.h"
#include "agent/ios-core/UserInteractions/gesture_tracker.h"

namespace qvx {

// A finger movement of more than 10 points: its path in pixels with times relative to its start,
// its duration and its classified intention.
class GestureEvent final : public BeaconEventBuildable {
 public:
  enum class Intention { up, down, left, right, complex };
  struct Position {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::string pointer;
    std::int64_t startTime = 0;
    std::optional<bool> released;
  };

  std::int64_t pointers = 1;
  Intention intention = Intention::complex;
  std::optional<std::int64_t> intentionScore;
  std::int64_t duration = 0;
  std::vector<Position> positions;
  std::optional<std::int64_t> eventStartTime;

  // Built anew on every read.
  platform::ValueDict attributes() const override;
  platform::ValueDict customAttributes() const override { return {}; }
  DispatchType dispatchType() const override { return DispatchType::normal; }
};

std::string_view rawValue(GestureEvent::Intention intention);

// Classifies a finished path by its dominant axis, its reversals and its straightness.
class GestureIntentionClassifying {
 public:
  struct Input {
    std::int64_t sampleCount = 0;
    double totalPathLength = 0;
    platform::CGPoint startPosition;
    platform::CGPoint lastPosition;
    double positiveXTravel = 0;
    double negativeXTravel = 0;
    double positiveYTravel = 0;
    double negativeYTravel = 0;
  };
  virtual ~GestureIntentionClassifying() = default;
  virtual std::pair<GestureEvent::Intention, std::optional<std::int64_t>> classify(
      const Input& input) const = 0;
};

class GestureIntentionClassifier final : public GestureIntentionClassifying {
 public:
  const double directionalityThreshold = 0.65;
  const double reversalThreshold = 0.25;

  std::pair<GestureEvent::Intention, std::optional<std::int64_t>> classify(
      const Input& input) const override;
};

}  // namespace qvx
