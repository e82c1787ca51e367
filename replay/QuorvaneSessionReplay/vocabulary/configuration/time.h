#pragma once

#include <cstdint>
#include <limits>

namespace qvx::replay {

// A span in one of three units. Two values are equal only when unit and number are both equal
// (Seconds(60) is not Minutes(1)).
class Time {
 public:
  enum class Unit : std::uint8_t { millis, seconds, minutes };

  static constexpr Time Millis(std::int64_t n) { return Time(Unit::millis, n); }
  static constexpr Time Seconds(std::int64_t n) { return Time(Unit::seconds, n); }
  static constexpr Time Minutes(std::int64_t n) { return Time(Unit::minutes, n); }

  constexpr Unit unit() const { return unit_; }
  constexpr std::int64_t value() const { return value_; }

  // Whole minutes, truncated toward zero (-61 seconds give -1).
  constexpr std::int64_t minutes() const {
    switch (unit_) {
      case Unit::millis: return value_ / 60000;
      case Unit::seconds: return value_ / 60;
      case Unit::minutes: return value_;
    }
    return value_;
  }

  // Whole seconds, truncated toward zero; minutes too large for the product saturate.
  constexpr std::int64_t seconds() const {
    switch (unit_) {
      case Unit::millis: return value_ / 1000;
      case Unit::seconds: return value_;
      case Unit::minutes: {
        constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
        constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
        if (value_ > kMax / 60) return kMax;
        if (value_ < kMin / 60) return kMin;
        return value_ * 60;
      }
    }
    return value_;
  }

  friend constexpr bool operator==(const Time&, const Time&) = default;

 private:
  constexpr Time(Unit unit, std::int64_t value) : unit_(unit), value_(value) {}

  Unit unit_;
  std::int64_t value_;
};

}  // namespace qvx::replay
