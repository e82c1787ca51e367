/*
 * Builds the text beacon: URL-style "key=value" pairs joined by '&', a common section first and
 * then one section per measurement. QVXBeaconRun writes the pairs straight into a string owned by
 * its caller. createMessage uses it for the session and device facts, taking the changing ones
 * from the last measurement of the list. QVXMessageBuilder then appends event sections to that
 * same buffer until the size limit, a changed device context or a crash report ends the beacon.
 * Its result tells the caller how far down the list it got, so the rest can go into a later
 * beacon.
 */
#include "agent/classic/Quorvane/Actions/qvx_message_builder.h"

#include <algorithm>
#include <cmath>

#include "agent/classic/Quorvane/Actions/qvx_measurement.h"
#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_device_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_road_limits.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_stored_measurement_reads.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"
#include "agent/ios-core/PropertyManager/property_manager.h"

namespace qvx {

using platform::Date;

// ---- Pairs and times ----

void QVXBeaconRun::key(std::string_view key) {
  // The separator goes before each pair but the first of this run, so no '&' is left dangling at
  // the end. Keys are written as given, without encoding.
  if (!first_) out_ += '&';
  first_ = false;
  out_ += key;
  out_ += '=';
}

void QVXBeaconRun::text(std::string_view key, std::string_view value) {
  // Checked before the key is written, so an empty text leaves out the whole pair instead of a
  // bare "key=".
  if (value.empty()) return;
  this->key(key);
  qvx_appendURLEncoded(out_, value);
}

void QVXBeaconRun::number(std::string_view key, int64_t value) {
  this->key(key);
  out_ += std::to_string(value);
}

void QVXBeaconRun::unsignedNumber(std::string_view key, uint64_t value) {
  this->key(key);
  out_ += std::to_string(value);
}

void QVXBeaconRun::real(std::string_view key, double value) {
  this->key(key);
  out_ += platform::Value(value).description();
}

void QVXBeaconRun::date(std::string_view key, const std::optional<Date>& value) {
  // A missing date drops the pair, so the reader can tell it from a time of 0.
  if (!value) return;
  this->key(key);
  out_ += QVXTimeIntervalToMSString(value->timeIntervalSince1970());
}

void QVXBeaconRun::value(std::string_view key, const QVXBeaconValue& value) {
  // Dispatches on the exact type held, so a bool becomes 1 or 0 through its own branch. Empty
  // texts still drop out in text(). A new variant alternative needs a branch here, otherwise it
  // writes nothing.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          text(key, std::string_view(v));
        } else if constexpr (std::is_same_v<T, bool>) {
          number(key, v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          number(key, v);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          unsignedNumber(key, v);
        } else if constexpr (std::is_same_v<T, double>) {
          real(key, v);
        } else if constexpr (std::is_same_v<T, Date>) {
          date(key, v);
        }
      },
      value);
}

std::string buildMessage(std::initializer_list<QVXBeaconPair> pairs) {
  std::string out;
  QVXBeaconRun run(out);
  for (const auto& pair : pairs) run.value(pair.key, pair.value);
  return out;
}

std::string QVXTimeIntervalToMSString(double seconds) {
  // Cuts toward zero rather than rounding: 1.2345 s gives "1234" and -0.0015 s gives "-1".
  const double milliseconds = std::trunc(seconds * 1000.0);
  // NaN, infinities and values near the 64-bit limit (about 9.22e18) become "0", because casting a
  // double outside the range of long long is undefined.
  if (!std::isfinite(milliseconds) || std::fabs(milliseconds) >= 9.2e18) return "0";
  return std::to_string(static_cast<long long>(milliseconds));
}

std::string QVXMillisecondsBetweenDatesString(const std::optional<Date>& from,
                                              const std::optional<Date>& to) {
  if (!from || !to) return "-1";
  return QVXTimeIntervalToMSString(to->timeIntervalSinceDate(*from));
}

// ---- Common section ----

namespace {

// Gives 0 when crash reporting is disabled and 2 when it is enabled without user opt-in. With
// opt-in the user's choice decides: 2 if given, 1 if not.
int64_t crashReportingLevel() {
  const auto& properties = QVXCore::retainedPropertyManager();
  if (!properties->isCrashReportingEnabled()) return 0;
  if (!properties->isUserOptIn()) return 2;
  return QVXPrivacyManager::sharedInstance()->crashReportingOptedIn() ? 2 : 1;
}

}  // namespace

// Entries of the list must not be null, as they are dereferenced unchecked.
std::string createMessage(const QVXSessionInfo& session,
                          const std::vector<std::shared_ptr<QVXMeasurement>>& measurements,
                          bool isNewUser) {
  if (measurements.empty()) return std::string();  // nothing to take the device facts from
  const QVXMeasurement& last = *measurements.back();
  const auto globals = QVXGlobals::sharedInstance();
  const Date now = agentTime();
  const auto started = session.startedTimestamp();
  // A session that starts after the transmission time is reported, but the beacon is still built
  // with both times unchanged.
  if (started && started->timeIntervalSince1970() > now.timeIntervalSince1970()) {
    if (auto manager = globals->selfMonitoringManager()) {
      manager->monitoringEventWithName(
          "SelfMonitoringErrorInvalidTimestamps",
          platform::format("Invalid timestamps (session start - %@, transmission time - %@) for "
                           "the measurement: %@",
                           *started, now, last.description()));
    }
  }

  auto location = last.deviceLocation();
  // Falls back to the first measurement in list order that has a location; if none has one,
  // location stays unset.
  if (!location) {
    for (const auto& measurement : measurements) {
      if ((location = measurement->deviceLocation())) {
        QVXLog(All, messageData,
               "Device location was not found on last measurement, but could be derived from a "
               "different one in the array.");
        break;
      }
    }
  }
  const auto& properties = QVXCore::retainedPropertyManager();

  std::string out;
  out.reserve(512);
  QVXBeaconRun run(out);
  run.number("vv", kQVXBeaconVersion);
  run.text("va", session.agentApiVersion());
  run.text("ap", session.applId());
  run.text("an", session.applName());
  run.text("ai", session.bundleIdentifier());
  run.text("vn", session.applShortVersion());
  run.text("vb", session.applVersion());
  run.date("tv", started);
  run.date("tx", now);
  run.text("vi", std::to_string(session.visitorId()));
  run.text("sn", std::to_string(session.sessionId()));
  run.number("ss", session.sessionSequence());
  run.unsignedNumber("rm", session.physicalMemorySize().value_or(0));
  run.text("cp", session.cpuInfo());
  run.text("os", session.os());
  run.text("mf", "Apple");
  run.text("md", session.deviceId());
  run.text("rj", session.isJailbroken() ? "r" : "g");
  run.text("ul", session.userLang());
  // A width or height of -1 marks an unknown size, and its pair is left out.
  if (session.screenWidth() != -1) run.number("sw", session.screenWidth());
  if (session.screenHeight() != -1) run.number("sh", session.screenHeight());
  run.number("sd", session.screenDensity());
  run.text("so", last.portraitOrientation() ? "p" : "l");
  // A level outside 0 to 100 is no usable reading, so "bl" is omitted, for example at -1.
  const int32_t battery = last.batteryStrengthPercent();
  if (battery >= 0 && battery <= 100) run.number("bl", battery);
  run.number("fm", last.freeMemoryPercent());
  run.text("cr", session.deviceCarrier());
  run.text("ct", last.connectionType());
  run.text("np", last.networkProtocol());
  run.text("lx", location);
  if (isNewUser) run.text("nu", "1");
  run.text("pt", "0");
  run.text("tt", globals->currentAgentTechnologyString());
  run.number("dl", QVXPrivacyManager::sharedInstance()->dataCollectionLevel());
  run.number("cl", crashReportingLevel());
  run.number("mp", session.opMultiplicity());
  run.text("fv", properties->filteredFlavor());

  if (const auto replayState = session.replayAgentState()) {
    // The second run starts afresh and puts no '&' before its first pair, so the separator is
    // added by hand.
    out += '&';
    QVXBeaconRun(out).text("sr", *replayState);
  }
  return out;
}

// ---- Assembly ----

std::optional<std::string> QVXMessageBuilder::loadCrashReportFor(const QVXSessionInfo& session) {
  const auto store = QVXGlobals::sharedInstance()->storedMeasurementReads();
  // Without a store the answer is the same as for a session without a report, and the crash
  // measurement is then handled like any other.
  if (!store) return std::nullopt;
  return store->getCrashReportForSessionIdentification(session);
}

// Walks the list in order and stops at the first measurement it can't place, so numProcessed is
// the length of a finished prefix, while numSent leaves out those too old. With an old one, then
// A, then B that doesn't fit, numProcessed is 2 and numSent is 1.
QVXMessageBuilderResult QVXMessageBuilder::constructDataMessageForSession(
    const QVXSessionInfo& session, const std::vector<std::shared_ptr<QVXMeasurement>>& measurements,
    bool isNewUser) {
  QVXMessageBuilderResult result;
  const auto globals = QVXGlobals::sharedInstance();
  // Runs before the empty check, so a call without measurements still refreshes the device info.
  if (const auto info = globals->deviceInfo()) info->updateDeviceInfo();
  if (measurements.empty()) return result;

  // The beacon is written into one buffer: the common section, then each section placed.
  std::string message = createMessage(session, measurements, isNewUser);
  const auto commonLength = static_cast<int64_t>(message.size());
  const int64_t maxBytes = globals->maxBeaconSizeBytes();
  int64_t remaining = maxBytes - commonLength;
  constexpr int64_t kSeparatorLength = 1;
  // The clamp keeps a negative limit from turning into a huge size_t and a very large one from
  // reserving too much memory. The extra 256 bytes give some room for a section that overshoots
  // before it is cut off again.
  message.reserve(static_cast<std::size_t>(
                      std::clamp<int64_t>(maxBytes, 0, ClassicRoadLimits::maxReservedBeaconBytes)) +
                  256);

  const Date now = agentTime();
  const QVXMeasurement* basic = nullptr;
  for (const auto& measurement : measurements) {
    // A measurement without a start time cannot be aged and is kept.
    const auto start = measurement->startTimestamp();
    // Counted as processed but not sent, so the caller can move past it. An age exactly at the
    // limit is still accepted.
    if (start && now.timeIntervalSinceDate(*start) > ClassicRoadLimits::maxMeasurementAgeSeconds) {
      ++result.numProcessed;
      QVXLog(Info, messageData, "Skipping measurement because it is too old");
      continue;
    }
    if (measurement->eventType() == QVXEventTypeCrash) {
      result.crashReport = loadCrashReportFor(session);
      // A crash report has to travel with the first section of a beacon. If sections are already
      // placed, the report is dropped from this result and the crash left unprocessed, so that a
      // later call starting with it loads the report again.
      if (result.crashReport && result.numSent != 0) {
        QVXLog(All, messageData, "Crash report present - new message needed");
        result.commonSectionChanged = true;
        result.crashReport.reset();
        break;
      }
    }
    // Tests numSent and not the list position, since skipped old measurements may come first. The
    // first one placed sets the context the others must match.
    if (result.numSent == 0) {
      basic = measurement.get();
    } else if (!measurement->equalToBasicMeasurement(basic)) {
      QVXLog(All, messageData,
             "Common section info is different from previous measurement - new message is needed");
      result.commonSectionChanged = true;
      break;
    }
    const std::size_t end = message.size();
    message += '&';
    appendEventMessage(message, *measurement, session);
    // Charges the section plus its '&'. With 600 bytes left, a 250-byte section leaves 349; a
    // following one of 400 bytes gives -52 and is taken back out.
    remaining -= kSeparatorLength + static_cast<int64_t>(message.size() - end - 1);
    // The first section stays even when it is over the limit; otherwise an oversized measurement
    // would block the list on each call.
    if (remaining < 0 && result.numSent > 0) {
      message.resize(end);  // not placed: it starts the next beacon
      break;
    }
    ++result.numSent;
    ++result.numProcessed;
    // Nothing may follow a crash report's section. An exact fit, with 0 left, also ends the loop
    // but doesn't count as exceeded below.
    if (result.crashReport || remaining <= 0) break;
  }
  // The budget isn't restored when a section is taken back, so the flag is set in that case as
  // well as for an oversized first section.
  if (remaining < 0) {
    QVXLog(All, communication, "Maximum message length exceeded");
    result.maxRequestLenExceeded = true;
  }
  if (commonLength > 0) result.resultMessage = std::move(message);
  return result;
}

std::string QVXMessageBuilder::stringForEventMeasurement(const QVXMeasurement& measurement,
                                                         const QVXSessionInfo& session) {
  return createEventMessage(measurement, session);
}

std::string QVXMB_createMessageForTesting(const QVXSessionInfo& session,
                                          const std::shared_ptr<QVXMeasurement>& measurement,
                                          bool isNewUser) {
  // The single measurement supplies all the device facts here and must not be null.
  return createMessage(session, {measurement}, isNewUser);
}

std::string QVXMB_createEventMessageForTesting(const QVXMeasurement& measurement,
                                               const QVXSessionInfo& session) {
  return createEventMessage(measurement, session);
}

}  // namespace qvx
