/*
 * Reduces a finger's moves to running sums, derives a direction or "complex" with a score from
 * such sums, and lays a finished gesture out as event attributes. The classifier sees totals and
 * two end points but no samples, so thinning the recorded path does not change its answer.
 */
#include "agent/ios-core/UserInteractions/gesture_event.h"

#include <algorithm>
#include <cmath>

#include "agent/ios-core/Events/int_value_converter.h"

namespace qvx {

void GestureTracker::addSample(platform::CGPoint position, platform::Date timestamp,
                               bool forceRecord) {
  // The step is measured from the previous move, so lastPosition may only change after the sums
  // are updated.
  const double dx = position.x - lastPosition.x;
  const double dy = position.y - lastPosition.y;
  totalPathLength += std::sqrt(dx * dx + dy * dy);
  const double sx = position.x - startPosition.x;
  const double sy = position.y - startPosition.y;
  maxDisplacementSquared = std::max(maxDisplacementSquared, sx * sx + sy * sy);
  // Both directions are kept as positive sums: x going 0, 10, 4 gives 10 positive and 6 negative
  // travel.
  if (dx > 0) {
    positiveXTravel += dx;
  } else {
    negativeXTravel -= dx;
  }
  if (dy > 0) {
    positiveYTravel += dy;
  } else {
    negativeYTravel -= dy;
  }
  lastPosition = position;
  const double rx = position.x - lastRecordedPosition.x;
  const double ry = position.y - lastRecordedPosition.y;
  // 16 is 4 points squared, measured from the last recorded position, so slow moves add up: with
  // steps of 3 points the first is left out and the second, 6 points away, is stored.
  if (forceRecord || rx * rx + ry * ry >= 16.0) {
    lastRecordedPosition = position;
    samples.push_back({position, timestamp});
  }
}

std::string_view rawValue(GestureEvent::Intention intention) {
  switch (intention) {
    case GestureEvent::Intention::up:
      return "up";
    case GestureEvent::Intention::down:
      return "down";
    case GestureEvent::Intention::left:
      return "left";
    case GestureEvent::Intention::right:
      return "right";
    case GestureEvent::Intention::complex:
      return "complex";
  }
  return "complex";
}

platform::ValueDict GestureEvent::attributes() const {
  platform::ValueDict a;
  a["interaction.type"] = "gesture";
  a["characteristics.has_user_interaction"] = true;
  a["interaction.pointers"] = pointers;
  a["interaction.intention"] = std::string(rawValue(intention));
  a["duration"] = duration;
  platform::ValueArray list;
  for (const Position& p : positions) {
    platform::ValueDict point{{"x", p.x}, {"y", p.y}, {"pointer", p.pointer}};
    if (p.startTime > 0) point["start_time"] = p.startTime;
    if (p.released == true) point["released"] = true;
    list.emplace_back(std::move(point));
  }
  a["positions"] = platform::Value(std::move(list));
  if (intentionScore) a["interaction.intention_score"] = *intentionScore;
  if (eventStartTime) a["start_time"] = *eventStartTime;
  return a;
}

namespace {

std::int64_t percent(double ratio) {
  // The negated test also sends NaN to 0; the result is cut, not rounded, so 0.876 gives 87.
  if (!(ratio > 0)) return 0;
  return static_cast<std::int64_t>(std::min(ratio, 1.0) * 100);
}

}  // namespace

std::pair<GestureEvent::Intention, std::optional<std::int64_t>> GestureIntentionClassifier::classify(
    const Input& input) const {
  using Intention = GestureEvent::Intention;
  if (input.sampleCount < 1 || input.totalPathLength <= 0) return {Intention::complex, std::nullopt};
  const double dx = input.lastPosition.x - input.startPosition.x;
  const double dy = input.lastPosition.y - input.startPosition.y;
  const double net = std::sqrt(dx * dx + dy * dy);
  // A path that ends exactly where it began has no direction and counts as fully complex.
  if (net <= 0) return {Intention::complex, 100};
  const double straightness = net / input.totalPathLength;
  // A tie between the axes counts as horizontal.
  const bool vertical = std::abs(dy) > std::abs(dx);
  const Intention direction = vertical ? (dy > 0 ? Intention::down : Intention::up)
                                       : (dx > 0 ? Intention::right : Intention::left);
  const double a = vertical ? input.positiveYTravel : input.positiveXTravel;
  const double b = vertical ? input.negativeYTravel : input.negativeXTravel;
  const double larger = std::max(a, b);
  const double reversal = larger <= 0 ? 0 : std::min(a, b) / larger;
  // 100 points right and 20 back give reversal 0.2 and straightness 80/120, so the answer is right
  // with score 66.
  if (reversal < reversalThreshold) return {direction, percent(straightness)};
  // The score is the stronger sign of complexity: 100 right and 50 back give reversal 0.5 against
  // a straightness shortfall of about 0.49, hence 50.
  const double r = straightness >= directionalityThreshold
                       ? reversal
                       : std::max(reversal, (directionalityThreshold - straightness) /
                                                directionalityThreshold);
  return {Intention::complex, percent(r)};
}

}  // namespace qvx
