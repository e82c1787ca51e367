/*
 * Builds, copies, archives and updates the record of one classic session, and decides from its
 * times and limits when it has run too long. A new record is filled from the shared globals and
 * server configuration, and the end data of a previous session can then be applied to it. State is
 * split over atomics and three locks: propertyLock_ for the sanitised texts, recordLock_ for
 * back-off and root events, observersLock_ for the observer list. Observers of configApplied are
 * called with observersLock_ released.
 */
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"

#include <cmath>

#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_device_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_params_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_string.h"
#include "agent/ios-core/PropertyManager/property_manager.h"

namespace qvx {

using platform::Value;

std::atomic<int32_t> debug_session_store_version{0};

namespace {

// The text through the argument sanitiser; `label` names it in the log line when it was cut.
std::optional<std::string> sanitized(const std::optional<std::string>& value, const char* label) {
  if (!value) return std::nullopt;
  std::optional<QVXError> error;
  auto result = qvx_sanitizeString(Value(*value), &error);
  // An error here does not reject the text: it is logged and the sanitised result is still
  // returned.
  if (error) QVXLog(All, action, "truncated %@: %@", label, result);
  return result;
}

const char* yesNo(bool value) {
  return value ? "YES" : "NO";
}

}  // namespace

bool QVXSessionIdentificationProtocol::isEqual(
    const QVXSessionIdentificationProtocol& other) const {
  return visitorId() == other.visitorId() && sessionId() == other.sessionId() &&
         sessionSequence() == other.sessionSequence();
}

// The multiplicity is given explicitly because applyEndVisitData() turns an absent one into 0.
QVXEndVisitData QVXEndVisitData::empty() {
  QVXEndVisitData data;
  data.startNew = true;
  data.tagId = 0;
  data.siOpMultiplicity = 1;
  return data;
}

QVXSessionInfo::QVXSessionInfo() : visitStoreVersion_(defaultVisitStoreVersion()) {}

int32_t QVXSessionInfo::defaultVisitStoreVersion() {
  const int32_t configured = debug_session_store_version.load();
  return configured != 0 ? configured : 2;
}

std::shared_ptr<QVXSessionInfo> QVXSessionInfo::createWithVisitorId(uint64_t visitorId,
                                                                    uint32_t sessionId,
                                                                    int32_t sessionSequence) {
  auto record = std::make_shared<QVXSessionInfo>();
  const auto globals = QVXGlobals::sharedInstance();
  record->setServerId(globals->qvxNextSessionServerId().value_or(1));
  record->setVisitorId(visitorId);
  // Ids above 0x7FFFFFFF become 0, so 0x80000000 is stored as 0. The check is made here only;
  // setSessionId() takes any 32-bit value.
  record->setSessionId(sessionId <= 0x7FFFFFFFu ? sessionId : 0);
  record->setSessionSequence(sessionSequence);

  // Without a controller, or below without device info, the fields concerned keep their defaults
  // and the record is still returned.
  if (const auto controller = globals->agentController()) {
    const QVXApplicationSettings application = controller->application();
    record->setApplId(application.appId);
    record->setApplName(application.name);
    record->setAgentApiVersion(controller->agentApiVersion());
  }

  if (const auto info = globals->deviceInfo()) {
    record->setBundleIdentifier(info->bundleIdentifier());
    record->setApplVersion(info->applicationVersion());
    record->setApplShortVersion(info->applicationShortVersion());
    record->setUserLang(info->userLang());
    record->setDeviceId(info->modelId());
    record->setScreenWidth(info->screenWidth());
    record->setScreenHeight(info->screenHeight());
    record->setScreenDensity(info->screenDensity());
    record->setPhysicalMemorySize(info->totalMemoryMB());
    record->setOs(info->osDescription());
    record->setCpuInfo(info->cpuInfo());
  }

  // Server values may exceed the 32-bit fields: clamp before storing, so that a huge limit stays
  // huge instead of wrapping to a negative one.
  const auto response = globals->sessionParamsManager()->configurationResponse();
  const ZazozaVozivConfig limits = QVXZazozaVozivConfigOf(response.get());
  // Minutes become seconds in 64 bits between two clamps: 360 gives 21600, while 2147483647 would
  // give 128849018820 and is stored as 2147483647.
  record->setAllowedMaxDuration(
      QVXClampToInt32(int64_t{QVXClampToInt32(limits.maxSessionDurationMins)} * 60));
  record->setAllowedInactivityTime(QVXClampToInt32(limits.sessionTimeoutSec));
  record->setAllowedNrOfRootEvents(QVXClampToInt32(limits.maxEventsPerSession));
  // Replaces the default version that the constructor had set.
  record->setVisitStoreVersion(QVXClampToInt32(limits.visitStoreVersion));
  const auto app = response ? response->appConfig() : nullptr;
  const auto replay = app ? app->part("replayConfig") : nullptr;
  // Capture stays off unless the response, its app configuration and the replay part are all
  // present and the flag is set.
  const bool replayCapture = replay && replay->boolValue("capture");
  record->setReplayAgentCapture(replayCapture);
  return record;
}

std::shared_ptr<QVXSessionInfo> QVXSessionInfo::copy() const {
  auto record = std::make_shared<QVXSessionInfo>();
  record->setSessionId(sessionId());
  record->setVisitorId(visitorId());
  record->setServerId(serverId());
  record->setActive(active());
  record->setOpMultiplicity(opMultiplicity());
  record->setNumberOfSelfMonitoringEvents(numberOfSelfMonitoringEvents());
  {
    // The sanitised texts are copied field to field under the source's lock. Going through the
    // setters would sanitise them a second time.
    std::lock_guard lock(propertyLock_);
    record->applId_ = applId_;
    record->applName_ = applName_;
    record->deviceCarrier_ = deviceCarrier_;
  }
  record->setBundleIdentifier(bundleIdentifier());
  record->setApplVersion(applVersion());
  record->setApplShortVersion(applShortVersion());
  record->setUserLang(userLang());
  record->setAgentApiVersion(agentApiVersion());
  record->setDeviceId(deviceId());
  record->setOs(os());
  record->setCpuInfo(cpuInfo());
  record->setPhysicalMemorySize(physicalMemorySize());
  record->setScreenWidth(screenWidth());
  record->setScreenHeight(screenHeight());
  record->setScreenDensity(screenDensity());
  record->setAllowedNrOfRootEvents(allowedNrOfRootEvents());
  record->setAllowedInactivityTime(allowedInactivityTime());
  record->setAllowedMaxDuration(allowedMaxDuration());
  record->setVisitStoreVersion(visitStoreVersion());
  record->setSessionSequence(sessionSequence());
  record->setReplayAgentCapture(replayAgentCapture());
  record->setReplayAgentState(replayAgentState());
  // Stored directly, as the new record has no observers to call; those of the source are not
  // carried over.
  record->configApplied_.store(configApplied());
  return record;
}

// Absent values are treated differently by field: the config-requested and config-applied flags
// become false and the multiplicity 0, while the sequence keeps its present value. The visitor and
// session ids in the data are not applied here.
void QVXSessionInfo::applyEndVisitData(const QVXEndVisitData* data) {
  if (data == nullptr) return;
  setOverloadPreventionConfigRequested(data->siOpConfigRequested.value_or(false));
  setOpMultiplicity(data->siOpMultiplicity.value_or(0));
  if (data->siSessionSequence) setSessionSequence(*data->siSessionSequence);
  // Can only switch the session on; a given false leaves the flag as it was.
  if (data->siActive.value_or(false)) setActive(true);
  setConfigApplied(data->siConfigApplied.value_or(false));
}

int32_t QVXSessionInfo::retryAfterRemain() const {
  std::lock_guard lock(recordLock_);
  // An expired back-off is not cleared here; it simply reads as 0 until setRetryAfterInterval()
  // replaces or ends it.
  if (!retryAfter_) return 0;
  const double elapsedSeconds = agentTime().timeIntervalSinceDate(retryAfter_->date);
  // Truncated toward zero, as a signed integer; a clock far off counts as the longest wait.
  const int64_t elapsed = std::isfinite(elapsedSeconds)
                              ? static_cast<int64_t>(std::clamp(elapsedSeconds, -4.0e18, 4.0e18))
                              : 0;
  // With an interval of 60 and 12.7 seconds gone, elapsed is 12 and 48 remain. A clock moved back
  // 30 seconds makes elapsed -30, so 90 remain. The bound of 4.0e18 above keeps this subtraction
  // within 64 bits.
  const int64_t remain = int64_t{retryAfter_->interval} - elapsed;
  return remain >= 1 ? QVXClampToInt32(remain) : 0;
}

void QVXSessionInfo::setRetryAfterInterval(int32_t seconds) {
  std::lock_guard lock(recordLock_);
  // A negative interval is recorded like any other, but leaves nothing to wait while the clock
  // does not run backwards.
  if (seconds != 0) {
    retryAfter_ = RetryAfter{seconds, agentTime()};
  } else {
    retryAfter_.reset();
  }
}

int32_t QVXSessionInfo::incrementSelfMonitoringEventsCount() {
  // fetch_add returns the old count, so one is added to answer the new one, which is distinct for
  // concurrent callers.
  return numberOfSelfMonitoringEvents_.fetch_add(1) + 1;
}

int32_t QVXSessionInfo::numberOfRootEvents() const {
  std::lock_guard lock(recordLock_);
  return numberOfRootEvents_;
}

int32_t QVXSessionInfo::incrementRootEventsCount() {
  std::lock_guard lock(recordLock_);
  return ++numberOfRootEvents_;
}

// Checks two limits in turn, both as absolute distances, so a clock moved back far enough also
// counts as exceeded. The comparison is strict: with a limit of 600, exactly 600 seconds is still
// allowed and 600.5 is not. A limit of 0 is exceeded as soon as any time has passed.
bool QVXSessionInfo::hasExceededSwitchLimits() const {
  const platform::Date now = agentTime();
  const auto started = startedTimestamp();
  const auto heartbeat = activityHeartbeat();
  const int32_t level = QVXPrivacyManager::sharedInstance()->dataCollectionLevel();
  // Inactivity counts only for an active session with a collection level above 0 and a known
  // heartbeat; the lifetime check below has none of these conditions.
  if (active() && level > 0 && heartbeat &&
      std::abs(now.timeIntervalSinceDate(*heartbeat)) - allowedInactivityTime() > 0) {
    QVXLog(All, agentSession, "session exceeded max inactivity time");
    return true;
  }
  if (started && std::abs(now.timeIntervalSinceDate(*started)) - allowedMaxDuration() > 0) {
    QVXLog(All, agentSession, "session exceeded max lifetime");
    return true;
  }
  return false;
}

bool QVXSessionInfo::isJailbroken() const {
  const auto info = QVXGlobals::sharedInstance()->deviceInfo();
  return info && info->isJailbroken();
}

std::string QVXSessionInfo::description() const {
  // Optional numbers are read once into locals, so that the presence test and the value used come
  // from the same read even if another thread changes the field. The text as a whole is no single
  // snapshot, because the fields are read one after another.
  const auto memory = physicalMemorySize();
  const auto rate = sampleRate();
  return platform::format(
      "<%@ %p> visitorId:%llu; sessionId=%u; sequence=%d; startedTimestamp:%@; "
      "activityHeartbeat:%@; lastStatusCheckTimestamp:%@; applId:%@; applName:%@; "
      "bundleIdentifier:%@; applVersion:%@; applShortVersion:%@; userLang:%@; "
      "agentApiVersion:%@; deviceId:%@; deviceCarrier:%@; screenWidth:%i; screenHeight:%i; "
      "screenDensity:%i; physicalMemorySize:%@; os:%@; cpuInfo:%@; purgeProcessed:%@; "
      "sampleRate:%@; getInProgress:%@; replayAgentCapture:%d; replayAgentState:%@; userTag:%@",
      "QVXSessionInfo", static_cast<const void*>(this),
      static_cast<unsigned long long>(visitorId()), sessionId(), sessionSequence(),
      startedTimestamp(), activityHeartbeat(), lastStatusCheckTimestamp(), applId(), applName(),
      bundleIdentifier(), applVersion(), applShortVersion(), userLang(), agentApiVersion(),
      deviceId(), deviceCarrier(), screenWidth(), screenHeight(), screenDensity(),
      memory ? Value(*memory) : Value(), os(), cpuInfo(), yesNo(purgeProcessed()),
      rate ? Value(*rate) : Value(), yesNo(getInProgress()), static_cast<int>(replayAgentCapture()),
      replayAgentState(), userTag());
}

// The unsigned ids are archived as signed numbers with the same bits: visitor id
// 0xFFFFFFFFFFFFFFFF is written as -1, and initWithCoder() casts it back.
platform::ValueDict QVXSessionInfo::encodeWithCoder() const {
  return {
      {"visitorId", Value(static_cast<int64_t>(visitorId()))},
      {"sessionId", Value(static_cast<int32_t>(sessionId()))},
      {"sessionSequence", Value(sessionSequence())},
      {"visitStoreVersion", Value(visitStoreVersion())},
  };
}

std::shared_ptr<QVXSessionInfo> QVXSessionInfo::initWithCoder(const platform::ValueDict& archive) {
  auto record = std::make_shared<QVXSessionInfo>();
  const auto integer = [&archive](const char* key) -> int64_t {
    const auto it = archive.find(key);
    // A missing key or a value that is no integer reads as 0, which for visitStoreVersion also
    // overwrites the constructor's default.
    return it != archive.end() ? platform::int64Value(it->second).value_or(0) : 0;
  };
  record->setVisitorId(static_cast<uint64_t>(integer("visitorId")));
  // Narrowed to signed 32 bits first, mirroring the encoder: an archived -1 comes back as
  // 0xFFFFFFFF.
  record->setSessionId(static_cast<uint32_t>(static_cast<int32_t>(integer("sessionId"))));
  record->setSessionSequence(static_cast<int32_t>(integer("sessionSequence")));
  record->setVisitStoreVersion(static_cast<int32_t>(integer("visitStoreVersion")));
  return record;
}

std::optional<std::string> QVXSessionInfo::lockedText(const OptionalText& field) const {
  // Returns a copy made under the lock, so the caller can use it while another thread replaces the
  // field.
  std::lock_guard lock(propertyLock_);
  return field;
}

void QVXSessionInfo::setSanitizedText(OptionalText& field, const OptionalText& value,
                                      const char* label) {
  // Sanitising, with its possible log line, is done before locking, so the lock covers just the
  // move.
  auto stored = sanitized(value, label);
  std::lock_guard lock(propertyLock_);
  field = std::move(stored);
}

void QVXSessionInfo::setConfigApplied(bool value) {
  // Stored before the observers run, so one that reads configApplied() does not see the old value.
  // They are called on every set, even when the value is unchanged.
  configApplied_.store(value);
  std::vector<std::function<void(bool)>> observers;
  {
    std::lock_guard lock(observersLock_);
    // The callbacks are copied and run after the lock is released, so an observer may add or
    // remove observers without deadlock. One removed by another thread meanwhile can therefore
    // still be called once more.
    for (const auto& entry : configAppliedObservers_) observers.push_back(entry.second);
  }
  for (const auto& observer : observers) observer(value);
}

void QVXSessionInfo::addConfigAppliedObserver(const void* owner,
                                              std::function<void(bool)> observer) {
  std::lock_guard lock(observersLock_);
  // The owner is just an address to compare. The same owner may register several times, and
  // removal drops all its entries.
  configAppliedObservers_.emplace_back(owner, std::move(observer));
}

void QVXSessionInfo::removeConfigAppliedObserver(const void* owner) {
  std::lock_guard lock(observersLock_);
  std::erase_if(configAppliedObservers_,
                [owner](const auto& entry) { return entry.first == owner; });
}

}  // namespace qvx
