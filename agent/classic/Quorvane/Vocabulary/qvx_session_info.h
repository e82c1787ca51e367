#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_property_macros.h"
#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// The three numbers that identify a classic session.
class QVXSessionIdentificationProtocol {
 public:
  virtual ~QVXSessionIdentificationProtocol() = default;
  virtual uint64_t visitorId() const = 0;
  virtual void setVisitorId(uint64_t value) = 0;
  virtual uint32_t sessionId() const = 0;
  virtual void setSessionId(uint32_t value) = 0;
  virtual int32_t sessionSequence() const = 0;
  virtual void setSessionSequence(int32_t value) = 0;
  // Same visitor id, session id and sequence.
  bool isEqual(const QVXSessionIdentificationProtocol& other) const;
};

// A plain identity value.
class QVXSessionIdentification : public QVXSessionIdentificationProtocol {
 public:
  QVXSessionIdentification() = default;
  QVXSessionIdentification(uint64_t visitorId, uint32_t sessionId, int32_t sessionSequence)
      : visitorId_(visitorId), sessionId_(sessionId), sessionSequence_(sessionSequence) {}
  // Visitor 0, session 0, sequence -1: no particular session.
  static QVXSessionIdentification empty() { return {0, 0, -1}; }
  static QVXSessionIdentification fromSessionIdentification(
      const QVXSessionIdentificationProtocol& other) {
    return {other.visitorId(), other.sessionId(), other.sessionSequence()};
  }

  uint64_t visitorId() const override { return visitorId_; }
  void setVisitorId(uint64_t value) override { visitorId_ = value; }
  uint32_t sessionId() const override { return sessionId_; }
  void setSessionId(uint32_t value) override { sessionId_ = value; }
  int32_t sessionSequence() const override { return sessionSequence_; }
  void setSessionSequence(int32_t value) override { sessionSequence_ = value; }

 private:
  uint64_t visitorId_ = 0;
  uint32_t sessionId_ = 0;
  int32_t sessionSequence_ = 0;
};

// What the end of one session hands to the creation of the next. An absent number is a value
// that was not given.
struct QVXEndVisitData {
  bool startNew = false;
  bool isForceClose = false;
  std::optional<int64_t> tagId;
  std::optional<platform::Date> referenceTimestamp;
  std::optional<bool> siActive;
  std::optional<uint64_t> siVisitorId;
  std::optional<uint32_t> siSessionId;
  std::optional<int32_t> siSessionSequence;
  std::optional<bool> siOpConfigRequested;
  std::optional<bool> siConfigApplied;
  std::optional<int32_t> siOpMultiplicity;
  std::optional<bool> needsFreshConfig;
  std::optional<std::string> userTag;

  // Start a new session, tag 0, multiplicity 1, nothing else given.
  static QVXEndVisitData empty();
};

// The QVXSessionStoreVersion of the latest boot (0: not configured); the boot sets it.
extern std::atomic<int32_t> debug_session_store_version;

// One classic session: its identity, the facts of the app and device it runs on, the limits from
// the server configuration, its flags and its retry-after back-off. Shared by the main,
// communication and database threads; every field may be read and written from any of them.
class QVXSessionInfo final : public QVXSessionIdentificationProtocol,
                             public std::enable_shared_from_this<QVXSessionInfo> {
 public:
  using OptionalText = std::optional<std::string>;
  using OptionalDate = std::optional<platform::Date>;

  // The defaults: server 1, active, multiplicity 1, self-monitoring on, the default visit-store
  // version; all else zero, NO or none.
  QVXSessionInfo();
  // A record filled from the shared state, the device facts and the configuration.
  static std::shared_ptr<QVXSessionInfo> createWithVisitorId(uint64_t visitorId, uint32_t sessionId,
                                                             int32_t sessionSequence);
  // The boot's store version when configured, else 2.
  static int32_t defaultVisitStoreVersion();

  // A new record with the identity, facts, limits and replay state of this one (not its times,
  // counters, flags of the transport, retry-after record or user tag).
  std::shared_ptr<QVXSessionInfo> copy() const;
  void applyEndVisitData(const QVXEndVisitData* data);

  // Seconds of back-off left (0 when none); n != 0 starts a back-off of n seconds now, 0 ends it.
  int32_t retryAfterRemain() const;
  void setRetryAfterInterval(int32_t seconds);

  int32_t incrementSelfMonitoringEventsCount();
  int32_t numberOfRootEvents() const;
  int32_t incrementRootEventsCount();

  // The session has been inactive or alive longer than allowed.
  bool hasExceededSwitchLimits() const;
  // The current device facts' rooted flag.
  bool isJailbroken() const;
  std::string description() const;

  // The archive form: visitorId, sessionId, sessionSequence and visitStoreVersion only.
  platform::ValueDict encodeWithCoder() const;
  static std::shared_ptr<QVXSessionInfo> initWithCoder(const platform::ValueDict& archive);

  uint64_t visitorId() const override { return visitorId_.load(); }
  void setVisitorId(uint64_t value) override { visitorId_.store(value); }
  uint32_t sessionId() const override { return sessionId_.load(); }
  void setSessionId(uint32_t value) override { sessionId_.store(value); }
  int32_t sessionSequence() const override { return sessionSequence_.load(); }
  void setSessionSequence(int32_t value) override { sessionSequence_.store(value); }

  // Texts passed through the argument sanitiser (cut to 250 characters, logged when cut).
  OptionalText applId() const { return lockedText(applId_); }
  void setApplId(const OptionalText& value) { setSanitizedText(applId_, value, "applId"); }
  OptionalText applName() const { return lockedText(applName_); }
  void setApplName(const OptionalText& value) { setSanitizedText(applName_, value, "applName"); }
  OptionalText deviceCarrier() const { return lockedText(deviceCarrier_); }
  void setDeviceCarrier(const OptionalText& value) {
    setSanitizedText(deviceCarrier_, value, "deviceCarrier");
  }

  // Observers of configApplied, called on the thread that changes it, with the new value.
  bool configApplied() const { return configApplied_.load(); }
  void setConfigApplied(bool value);
  void addConfigAppliedObserver(const void* owner, std::function<void(bool)> observer);
  void removeConfigAppliedObserver(const void* owner);

  QVX_ATOMIC_PROPERTY(int32_t, numberOfSelfMonitoringEvents, setNumberOfSelfMonitoringEvents, 0)
  QVX_LOCKED_PROPERTY(OptionalDate, startedTimestamp, setStartedTimestamp)
  QVX_LOCKED_PROPERTY(OptionalDate, activityHeartbeat, setActivityHeartbeat)
  QVX_LOCKED_PROPERTY(OptionalText, bundleIdentifier, setBundleIdentifier)
  QVX_LOCKED_PROPERTY(OptionalText, applVersion, setApplVersion)
  QVX_LOCKED_PROPERTY(OptionalText, applShortVersion, setApplShortVersion)
  QVX_LOCKED_PROPERTY(OptionalText, userLang, setUserLang)
  QVX_LOCKED_PROPERTY(OptionalText, agentApiVersion, setAgentApiVersion)
  QVX_LOCKED_PROPERTY(OptionalText, deviceId, setDeviceId)
  QVX_ATOMIC_PROPERTY(int32_t, screenWidth, setScreenWidth, 0)
  QVX_ATOMIC_PROPERTY(int32_t, screenHeight, setScreenHeight, 0)
  QVX_ATOMIC_PROPERTY(int32_t, screenDensity, setScreenDensity, 0)
  QVX_ATOMIC_PROPERTY(int32_t, allowedNrOfRootEvents, setAllowedNrOfRootEvents, 0)
  QVX_ATOMIC_PROPERTY(int32_t, allowedInactivityTime, setAllowedInactivityTime, 0)
  QVX_ATOMIC_PROPERTY(int32_t, allowedMaxDuration, setAllowedMaxDuration, 0)
  QVX_LOCKED_PROPERTY(std::optional<uint32_t>, physicalMemorySize, setPhysicalMemorySize)
  QVX_LOCKED_PROPERTY(OptionalText, os, setOs)
  QVX_LOCKED_PROPERTY(OptionalText, cpuInfo, setCpuInfo)
  QVX_ATOMIC_PROPERTY(bool, purgeProcessed, setPurgeProcessed, false)
  QVX_LOCKED_PROPERTY(std::optional<double>, sampleRate, setSampleRate)
  QVX_ATOMIC_PROPERTY(bool, getInProgress, setGetInProgress, false)
  QVX_ATOMIC_PROPERTY(int32_t, serverId, setServerId, 1)
  QVX_LOCKED_PROPERTY(OptionalDate, lastStatusCheckTimestamp, setLastStatusCheckTimestamp)
  QVX_ATOMIC_PROPERTY(bool, overloadPreventionConfigRequested, setOverloadPreventionConfigRequested,
                      false)
  QVX_ATOMIC_PROPERTY(bool, selfMonitoringEnabled, setSelfMonitoringEnabled, true)
  QVX_ATOMIC_PROPERTY(int32_t, visitStoreVersion, setVisitStoreVersion, 0)
  QVX_ATOMIC_PROPERTY(bool, replayAgentCapture, setReplayAgentCapture, false)
  QVX_LOCKED_PROPERTY(OptionalText, replayAgentState, setReplayAgentState)
  QVX_LOCKED_PROPERTY(OptionalText, userTag, setUserTag)
  QVX_ATOMIC_PROPERTY(bool, wasForceClosed, setWasForceClosed, false)
  QVX_ATOMIC_PROPERTY(bool, active, setActive, true)
  QVX_ATOMIC_PROPERTY(int32_t, opMultiplicity, setOpMultiplicity, 1)

 private:
  struct RetryAfter {
    int32_t interval;
    platform::Date date;
  };

  OptionalText lockedText(const OptionalText& field) const;
  void setSanitizedText(OptionalText& field, const OptionalText& value, const char* label);

  mutable std::mutex propertyLock_;
  // The record's own lock: retry-after record and root-action counter.
  mutable std::mutex recordLock_;
  std::atomic<uint64_t> visitorId_{0};
  std::atomic<uint32_t> sessionId_{0};
  std::atomic<int32_t> sessionSequence_{0};
  OptionalText applId_;
  OptionalText applName_;
  OptionalText deviceCarrier_;
  std::atomic<bool> configApplied_{false};
  std::mutex observersLock_;
  std::vector<std::pair<const void*, std::function<void(bool)>>> configAppliedObservers_;
  int32_t numberOfRootEvents_ = 0;
  std::optional<RetryAfter> retryAfter_;
};

}  // namespace qvx
