#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_property_macros.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"
#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class QVXEvent;
class QVXSessionIdentificationProtocol;
class QVXSessionInfo;
struct WebRequestError;
struct WebRequestEvent;

// Event type codes of measurements.
enum QVXEventType : int64_t {
  QVXEventTypeManualAction = 1,
  QVXEventTypeAutoAction = 6,
  QVXEventTypeNamed = 10,
  QVXEventTypeReportValueString = 11,
  QVXEventTypeReportValueInt = 12,
  QVXEventTypeReportValueDouble = 13,
  QVXEventTypeEndSession = 19,
  QVXEventTypeAppStart = 20,
  QVXEventTypeDisplay = 21,
  QVXEventTypeRedisplay = 22,
  QVXEventTypeWebRequest = 30,
  QVXEventTypeErrorInt = 40,
  QVXEventTypeErrorException = 42,
  QVXEventTypeErrorNSError = 43,
  QVXEventTypeCrash = 50,
  QVXEventTypeIdentifyUser = 60,
  QVXEventTypeSelfMonitoring = 90,
  QVXEventTypeRageTap = 97,
  QVXEventTypeEvent = 98,
};

// Sanitising errors of the factories that take several texts, by field name ("name",
// "customValueString", "errorReason", ...).
using QVXSanitizationErrors = std::map<std::string, QVXError>;

// The classic core's record of one captured item: an action, a reported value, an error, a
// crash, a web request, an end of session, an app start or display, an identified user, a
// self-monitoring event or an API event. Made through the factories below, which fill in the
// device and session context of the moment; stored as one row of the measurement table and sent
// as one event section of the text beacon.
class QVXMeasurement {
 public:
  using OptionalText = std::optional<std::string>;
  using OptionalDate = std::optional<platform::Date>;

  // Thread id of the calling thread, no bytes, the empty name.
  QVXMeasurement();
  QVXMeasurement(const QVXMeasurement&) = delete;
  QVXMeasurement& operator=(const QVXMeasurement&) = delete;

  std::shared_ptr<QVXSessionIdentificationProtocol> sessionIdent() const { return sessionIdent_; }
  void setSessionIdent(std::shared_ptr<QVXSessionIdentificationProtocol> session) {
    sessionIdent_ = std::move(session);
  }
  // Read through sessionIdent (none, 0 and 0 without one).
  std::optional<uint64_t> visitorId() const;
  uint32_t sessionId() const;
  int32_t sessionSequence() const;

  // Cut to 250 characters (a cut is logged).
  const std::string& name() const { return name_; }
  void setName(const OptionalText& name);
  const OptionalText& domainName() const { return domainName_; }
  void setDomainName(const OptionalText& domainName);

  bool isDuplicateOfMeasurement(const QVXMeasurement& other) const;
  // Same connection type, location, network protocol, orientation and battery level; a text this
  // record lacks counts as equal.
  bool equalToBasicMeasurement(const QVXMeasurement* other) const;
  std::string eventTypeString() const { return eventTypeToString(eventType()); }
  // The archive form: every field but modifiedName under its own name; the session as its own
  // archive.
  platform::ValueDict encodeWithCoder() const;
  // A record read back from its archive: values of the wrong kind are left out, name and domain
  // name pass their sanitising setters again, modifiedName is NO.
  static std::shared_ptr<QVXMeasurement> initWithCoder(const platform::ValueDict& archive);
  static bool supportsSecureCoding() { return true; }
  std::string description() const;
  // The description written onto the end of `out` ("%@" appends it so).
  void describeInto(std::string& out) const;

  static std::string eventTypeToString(int64_t eventType);
  // NO for none or an empty list; otherwise YES when a measurement is neither of type 90 nor 98.
  static bool shouldUpdateSessionForMeasurements(
      const std::vector<std::shared_ptr<QVXMeasurement>>* measurements);
  // Repairs a missing or negative duration (reported as a self-monitoring event).
  static void validateT1TimestampForMeasurement(QVXMeasurement& measurement);

  // ---- Factories ----
  using Session = std::shared_ptr<QVXSessionIdentificationProtocol>;

  static std::shared_ptr<QVXMeasurement> basicDeviceMeasurement(
      int32_t enclosingTag, const OptionalDate& referenceTimestamp, const Session& session);
  static std::shared_ptr<QVXMeasurement> namedEventWithSessionIdentification(
      const Session& session, const OptionalText& name, const OptionalDate& startTimestamp,
      int32_t enclosingTag, const OptionalDate& referenceTimestamp,
      std::optional<QVXError>* sanitizationError);
  static std::shared_ptr<QVXMeasurement> selfMonitoringEventWithName(
      const OptionalText& name, const Session& session, const OptionalText& payload,
      std::optional<QVXError>* sanitizationError);
  static std::shared_ptr<QVXMeasurement> identifyUserWithSessionIdentification(
      const Session& session, const OptionalText& userId, const OptionalDate& startTimestamp,
      int32_t enclosingTag, const OptionalDate& referenceTimestamp,
      std::optional<QVXError>* sanitizationError);
  static std::shared_ptr<QVXMeasurement> intervalEventWithSessionIdentification(
      const Session& session, const OptionalText& name, const OptionalDate& startTimestamp,
      int32_t currentTag, int32_t enclosingTag, const OptionalDate& referenceTimestamp,
      std::optional<QVXError>* sanitizationError, uint32_t lifecycleSequence0);
  static std::shared_ptr<QVXMeasurement> customEventWithSessionIdentification(
      const Session& session, const OptionalText& name, const OptionalDate& startTimestamp,
      int64_t customValueInt, double customValueDouble, const OptionalText& customValueString,
      int32_t enclosingTag, const OptionalDate& referenceTimestamp, int64_t eventType,
      QVXSanitizationErrors* sanitizationErrors);
  struct ErrorFields {
    OptionalText errorName;
    OptionalText errorReason;
    OptionalText errorValue;
    OptionalText stackTrace;
    OptionalText errorDescription;
    OptionalText errorTechnologyType;
    OptionalText signalName;
  };
  static std::shared_ptr<QVXMeasurement> errorEventWithSessionIdentification(
      const Session& session, const ErrorFields& fields, const OptionalDate& startTimestamp,
      int32_t enclosingTag, const OptionalDate& referenceTimestamp, int64_t eventType,
      QVXSanitizationErrors* sanitizationErrors);
  struct LifecycleSteps {
    uint32_t sequence0 = 0;
    OptionalDate time0;
    uint32_t sequence1 = 0;
    OptionalDate time1;
    uint32_t sequence2 = 0;
    OptionalDate time2;
    uint32_t sequence3 = 0;
    OptionalDate time3;
  };
  static std::shared_ptr<QVXMeasurement> lifecycleEventWithSessionIdentification(
      const Session& session, const OptionalText& name, int64_t eventType,
      const OptionalDate& startTimestamp, const OptionalDate& stopTimestamp, int64_t customValue,
      const OptionalText& customValueString, int32_t currentTag, int32_t parentTag,
      const OptionalDate& referenceTimestamp, const LifecycleSteps& steps,
      const OptionalText& signalName, QVXSanitizationErrors* sanitizationErrors);
  static std::shared_ptr<QVXMeasurement> webRequestEventWithSessionIdentification(
      const Session& session, const OptionalDate& startTimestamp, const OptionalDate& stopTimestamp,
      uint32_t requestId, int32_t threadId, int32_t enclosingTag,
      const OptionalDate& referenceTimestamp, const OptionalText& customValueString,
      std::optional<QVXError>* sanitizationError);
  static std::shared_ptr<QVXMeasurement> endVisitEventWithSessionIdentification(
      const Session& session, const OptionalDate& startTimestamp, int32_t enclosingTag,
      const OptionalDate& referenceTimestamp, int64_t eventType);
  static std::shared_ptr<QVXMeasurement> rageTapEventWithSessionIdentification(
      const Session& session, const OptionalText& name, const OptionalDate& startTimestamp,
      const OptionalDate& stopTimestamp, int64_t numberOfTaps);
  // A web request (type 30) from a request event of the core module and the request tag of its
  // request: none (reported) when the tag has not nine fields or holds an invalid identity, or
  // when no session record is given. `requestId` and `parentTagId` receive the tag's values.
  static std::shared_ptr<QVXMeasurement> webRequestEventWith3rdGenEvent(
      const WebRequestEvent& event, const std::string& header,
      const std::shared_ptr<QVXSessionInfo>& sessionInfo, std::optional<uint32_t>* requestId,
      std::optional<int64_t>* parentTagId);
  // The same with the identity known; the session record's identity wins over the given one.
  static std::shared_ptr<QVXMeasurement> webRequestEventWith3rdGenEvent(
      const WebRequestEvent& event, uint64_t visitorId, uint32_t sessionId,
      const std::shared_ptr<QVXSessionInfo>& sessionInfo, uint32_t requestId, int64_t parentTagId,
      int32_t threadId);
  // A request event of the core module from this record's times and sizes.
  WebRequestEvent makeWebRequestWithUrl(
      const std::string& url, const std::optional<std::string>& protocolName,
      const std::optional<std::string>& requestMethod,
      const std::optional<std::string>& responsePhrase, int64_t statusCode,
      std::shared_ptr<const WebRequestError> error,
      const std::optional<platform::ValueDict>& requestHeaders,
      const std::optional<platform::ValueDict>& responseHeaders) const;
  // An API event (type 98) of the current session carrying the event's JSON text; the text's
  // error goes to `error`.
  static std::shared_ptr<QVXMeasurement> eventWithEvent(const QVXEvent& event,
                                                        std::optional<QVXError>* error);

  QVX_LOCKED_PROPERTY(OptionalDate, startTimestamp, setStartTimestamp)
  QVX_LOCKED_PROPERTY(OptionalDate, stopTimestamp, setStopTimestamp)
  QVX_ATOMIC_PROPERTY(bool, modifiedName, setModifiedName, false)
  QVX_ATOMIC_PROPERTY(int64_t, customValue, setCustomValue, 0)
  QVX_ATOMIC_PROPERTY(double, duration, setDuration, 0.0)
  QVX_ATOMIC_PROPERTY(bool, sent, setSent, false)
  QVX_LOCKED_PROPERTY(OptionalText, connectionType, setConnectionType)
  QVX_LOCKED_PROPERTY(OptionalText, deviceLocation, setDeviceLocation)
  QVX_LOCKED_PROPERTY(OptionalText, networkProtocol, setNetworkProtocol)
  QVX_ATOMIC_PROPERTY(int32_t, batteryStrengthPercent, setBatteryStrengthPercent, 0)
  QVX_ATOMIC_PROPERTY(int32_t, freeMemoryPercent, setFreeMemoryPercent, 0)
  QVX_ATOMIC_PROPERTY(int32_t, activeMemoryPercent, setActiveMemoryPercent, 0)
  QVX_ATOMIC_PROPERTY(int32_t, inactiveMemoryPercent, setInactiveMemoryPercent, 0)
  QVX_ATOMIC_PROPERTY(int32_t, wiredMemoryPercent, setWiredMemoryPercent, 0)
  QVX_ATOMIC_PROPERTY(bool, portraitOrientation, setPortraitOrientation, false)
  QVX_ATOMIC_PROPERTY(int32_t, currentTag, setCurrentTag, 0)
  QVX_ATOMIC_PROPERTY(int32_t, enclosingTag, setEnclosingTag, 0)
  QVX_LOCKED_PROPERTY(OptionalDate, referenceTimestamp, setReferenceTimestamp)
  QVX_ATOMIC_PROPERTY(double, customValueDouble, setCustomValueDouble, 0.0)
  QVX_LOCKED_PROPERTY(OptionalText, customValueString, setCustomValueString)
  QVX_ATOMIC_PROPERTY(int64_t, eventType, setEventType, 0)
  QVX_ATOMIC_PROPERTY(uint32_t, lifecycleSequence0, setLifecycleSequence0, 0)
  QVX_LOCKED_PROPERTY(OptionalDate, lifecycleTime0, setLifecycleTime0)
  QVX_ATOMIC_PROPERTY(uint32_t, lifecycleSequence1, setLifecycleSequence1, 0)
  QVX_LOCKED_PROPERTY(OptionalDate, lifecycleTime1, setLifecycleTime1)
  QVX_ATOMIC_PROPERTY(uint32_t, lifecycleSequence2, setLifecycleSequence2, 0)
  QVX_LOCKED_PROPERTY(OptionalDate, lifecycleTime2, setLifecycleTime2)
  QVX_ATOMIC_PROPERTY(uint32_t, lifecycleSequence3, setLifecycleSequence3, 0)
  QVX_LOCKED_PROPERTY(OptionalDate, lifecycleTime3, setLifecycleTime3)
  QVX_LOCKED_PROPERTY(OptionalText, lifecycleSignalName, setLifecycleSignalName)
  QVX_ATOMIC_PROPERTY(int32_t, threadId, setThreadId, 0)
  QVX_ATOMIC_PROPERTY(int64_t, bytesReceived, setBytesReceived, 0)
  QVX_ATOMIC_PROPERTY(int64_t, bytesSent, setBytesSent, 0)
  QVX_LOCKED_PROPERTY(OptionalText, errorReason, setErrorReason)
  QVX_LOCKED_PROPERTY(OptionalText, errorValue, setErrorValue)
  QVX_LOCKED_PROPERTY(OptionalText, errorStacktrace, setErrorStacktrace)
  QVX_LOCKED_PROPERTY(OptionalText, errorDescription, setErrorDescription)
  QVX_LOCKED_PROPERTY(OptionalText, errorTechnologyType, setErrorTechnologyType)

 private:
  // A named item without duration: the name cut, the start, no own tag, a new sequence number.
  static std::shared_ptr<QVXMeasurement> pointEvent(int64_t eventType, const Session& session,
                                                    const OptionalText& name,
                                                    const OptionalDate& startTimestamp,
                                                    int32_t enclosingTag,
                                                    const OptionalDate& referenceTimestamp,
                                                    std::optional<QVXError>* sanitizationError);

  mutable std::mutex propertyLock_;
  std::shared_ptr<QVXSessionIdentificationProtocol> sessionIdent_;
  std::string name_;
  OptionalText domainName_;
};

}  // namespace qvx
