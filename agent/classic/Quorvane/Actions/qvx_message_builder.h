#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/values/date.h"

#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"

namespace qvx {

class QVXMeasurement;
class QVXSessionInfo;

// Measurements older than this at sending are dropped.
inline constexpr double kQVXMaxMeasurementAgeSeconds = ClassicRoadLimits::maxMeasurementAgeSeconds;
// The beacon version, the first pair of every beacon.
inline constexpr int64_t kQVXBeaconVersion = 3;

// One value for the beacon's pair writer: absent (the pair is left out), a text (percent-encoded;
// left out when empty), a number (integers in decimal, Booleans as 1 and 0, a real in its
// shortest exact form) or a date (whole milliseconds since 1970).
using QVXBeaconValue =
    std::variant<std::monostate, std::string, int64_t, uint64_t, bool, double, platform::Date>;

// A key and its value; a key is written as it stands.
struct QVXBeaconPair {
  std::string_view key;
  QVXBeaconValue value;
};

// Appends runs of "key=value" pairs joined by "&" to a text: a run never starts or ends with "&",
// and a left-out value drops its key as well.
class QVXBeaconRun {
 public:
  explicit QVXBeaconRun(std::string& out) : out_(out) {}
  void text(std::string_view key, const std::string& value) { text(key, std::string_view(value)); }
  void text(std::string_view key, const char* value) { text(key, std::string_view(value)); }
  void text(std::string_view key, const std::optional<std::string>& value) {
    if (value) text(key, std::string_view(*value));
  }
  void number(std::string_view key, int64_t value);
  void unsignedNumber(std::string_view key, uint64_t value);
  void real(std::string_view key, double value);
  void date(std::string_view key, const std::optional<platform::Date>& value);
  void value(std::string_view key, const QVXBeaconValue& value);

 private:
  void key(std::string_view key);
  void text(std::string_view key, std::string_view value);
  std::string& out_;
  bool first_ = true;
};

// The pairs as one run (the list's end is the end of the pairs); "" when every value was left
// out.
std::string buildMessage(std::initializer_list<QVXBeaconPair> pairs);

// Seconds as whole milliseconds (times 1000.0, cut toward zero), "%lld".
std::string QVXTimeIntervalToMSString(double seconds);
// The milliseconds from `from` to `to`; "-1" when either is absent.
std::string QVXMillisecondsBetweenDatesString(const std::optional<platform::Date>& from,
                                              const std::optional<platform::Date>& to);

// What went into one beacon.
struct QVXMessageBuilderResult {
  // The common section and the placed event sections; none when no measurement was given.
  std::optional<std::string> resultMessage;
  // Measurements placed into the text.
  int32_t numSent = 0;
  // The size account ended below zero.
  bool maxRequestLenExceeded = false;
  // Assembly stopped because a crash or changed device facts need a new beacon.
  bool commonSectionChanged = false;
  bool basicMsgSegmentIncluded = true;
  bool verboseMsgSegmentIncluded = false;
  // Measurements done with from the front of the list: placed or dropped as too old.
  int32_t numProcessed = 0;
  // The session's stored crash report, when a crash measurement met one.
  std::optional<std::string> crashReport;
};

// Writes the classic text beacon: the common section of the session, then one event section per
// measurement, within the beacon size. Keeps no state between calls.
class QVXMessageBuilder {
 public:
  static QVXMessageBuilderResult constructDataMessageForSession(
      const QVXSessionInfo& session,
      const std::vector<std::shared_ptr<QVXMeasurement>>& measurements, bool isNewUser);
  static std::optional<std::string> loadCrashReportFor(const QVXSessionInfo& session);
  static std::string stringForEventMeasurement(const QVXMeasurement& measurement,
                                               const QVXSessionInfo& session);
  // The forward flag of an event type (NO for self-monitoring and for unknown types).
  static bool shouldForwardToStelkFor(int64_t eventType);
};

// The common section, with the device facts of the last measurement; "" for an empty list.
std::string createMessage(const QVXSessionInfo& session,
                          const std::vector<std::shared_ptr<QVXMeasurement>>& measurements,
                          bool isNewUser);
// The event section of one measurement; appendEventMessage writes it at the end of `out`.
std::string createEventMessage(const QVXMeasurement& measurement, const QVXSessionInfo& session);
void appendEventMessage(std::string& out, const QVXMeasurement& measurement,
                        const QVXSessionInfo& session);

// Direct access to the two section builders for one measurement.
std::string QVXMB_createMessageForTesting(const QVXSessionInfo& session,
                                          const std::shared_ptr<QVXMeasurement>& measurement,
                                          bool isNewUser);
std::string QVXMB_createEventMessageForTesting(const QVXMeasurement& measurement,
                                               const QVXSessionInfo& session);

}  // namespace qvx
