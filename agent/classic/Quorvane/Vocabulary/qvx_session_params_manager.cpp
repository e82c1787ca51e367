/*
 * Keeps the beacon configuration in force and turns it into sampling and limit settings on session
 * records. applyConfig() passes two sampling values to updateMultiplier(), which accepts them once
 * until reset() and has prepareSession() draw whether the session is active; the limits follow.
 * When no configuration is held, configurationResponse() builds one through
 * fetchConfigFromCoreAgent(). responseMutex_ guards the response pointer, lock_ the sampling
 * values. lock_ is recursive because prepareSession() holds it while calculateSessionActive()
 * takes it again.
 */
#include "agent/classic/Quorvane/Vocabulary/qvx_session_params_manager.h"

#include <algorithm>
#include <limits>

#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_beacon_response_sanitizer.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_configuration_listener.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_privacy_manager.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_session_info.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_sessions_cache.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "agent/ios-core/Contracts/session_config_store_protocol.h"
#include "agent/ios-core/PropertyManager/property_manager.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/security/secure_random.h"

namespace qvx {

using platform::Value;
using platform::ValueDict;

namespace {

// Session limits are 32-bit fields: larger values saturate instead of wrapping.
int32_t clampedLimit(int64_t value) { return QVXClampToInt32(value); }

}  // namespace

// A null configuration still produces its key, with an explicit null value, so both keys are
// present either way.
ValueDict QVXSessionParamsManager::replayPayload(const QVXBeaconResponse* configuration) {
  ValueDict payload;
  payload.emplace("configuration", configuration ? configuration->asDictionary() : Value::null());
  payload.emplace("privacyOptions",
                  Value(QVXUserOptionsBuilder::optionsAsDictionary(*QVXUserOptionsBuilder::currentOptions())));
  return payload;
}

std::shared_ptr<const QVXBeaconResponse> QVXSessionParamsManager::configurationResponse() const {
  {
    std::lock_guard lock(responseMutex_);
    if (response_) return response_;
  }
  // Built outside the lock (it reads the stored configuration); the first one stored wins.
  auto built = std::make_shared<const QVXBeaconResponse>(fetchConfigFromCoreAgent());
  // Several threads may have built a response in parallel, so the pointer is tested again; a late
  // builder drops its own result and returns the one already held.
  std::lock_guard lock(responseMutex_);
  if (!response_) response_ = std::move(built);
  return response_;
}

void QVXSessionParamsManager::setConfigurationResponse(
    std::shared_ptr<const QVXBeaconResponse> response) {
  std::lock_guard lock(responseMutex_);
  response_ = std::move(response);
}

void QVXSessionParamsManager::resetConfigurationTimestamp() {
  std::lock_guard lock(responseMutex_);
  if (!response_) return;
  // Readers may still hold the old response, so the change goes into a copy. Keeping the lock from
  // copy to swap prevents a concurrent setConfigurationResponse() from being overwritten.
  auto copy = std::make_shared<QVXBeaconResponse>(*response_);
  copy->setTimestamp(0);
  response_ = std::move(copy);
}

// Clearing the flag lets the next updateMultiplier() bring in new values. Until then, multiplicity
// 1 and 100 percent make a sampled session active whatever the draw.
void QVXSessionParamsManager::reset() {
  std::lock_guard lock(lock_);
  hasSetMultiplier_ = false;
  sessionMultiplier_ = 1;
  sessionSendPercentage_ = 100;
}

bool QVXSessionParamsManager::hasSetMultiplier() const {
  std::lock_guard lock(lock_);
  return hasSetMultiplier_;
}

int32_t QVXSessionParamsManager::sessionMultiplier() const {
  std::lock_guard lock(lock_);
  return sessionMultiplier_;
}

uint16_t QVXSessionParamsManager::sessionSendPercentage() const {
  std::lock_guard lock(lock_);
  return sessionSendPercentage_;
}

// A missing configuration part counts as 0, and a 0 in either sampling value makes a session drawn
// with it inactive. With a null session the sampling values are still offered to
// updateMultiplier(); the limits are skipped.
void QVXSessionParamsManager::applyConfig(const QVXBeaconResponse& config,
                                          const std::shared_ptr<QVXSessionInfo>& session) {
  const auto app = config.appConfig();
  const auto dynamic = config.dynamicConfig();
  const auto limits = config.zazozaVozivConfig();
  updateMultiplier(dynamic ? dynamic->uint16Value("multiplicity") : 0,
                   app ? app->uint16Value("trafficControlPercentage") : 0, session);
  if (!session) return;
  const auto integer = [&limits](const char* key) { return limits ? limits->integerValue(key) : 0; };
  session->setSelfMonitoringEnabled(integer("selfmonitoring") >= 1);
  // Minutes times 60 in 64 bits, then clamped like every session limit.
  const int64_t minutes = integer("maxSessionDurationMins");
  // The bound keeps the product inside 64 bits. 360 minutes become 21600 seconds; 40000000 minutes
  // become 2400000000, which clampedLimit() cuts to 2147483647.
  const int64_t bound = std::numeric_limits<int64_t>::max() / 60;
  session->setAllowedMaxDuration(clampedLimit(std::clamp(minutes, -bound, bound) * 60));
  session->setAllowedInactivityTime(clampedLimit(integer("sessionTimeoutSec")));
  session->setAllowedNrOfRootEvents(clampedLimit(integer("maxEventsPerSession")));
  const auto replay = app ? app->part("replayConfig") : nullptr;
  session->setReplayAgentCapture(replay && replay->boolValue("capture"));
  session->setConfigApplied(true);
  QVXLog(All, communication, "Applied config to session %d", session->sessionId());
}

// The first call after reset() fixes the values; later calls change nothing in them but still
// prepare their session. The replay agent is notified by that first call alone, after the lock is
// released, so listeners do not run under it.
void QVXSessionParamsManager::updateMultiplier(uint16_t multiplicity, uint16_t percentage,
                                               const std::shared_ptr<QVXSessionInfo>& session) {
  bool first = false;
  {
    std::lock_guard lock(lock_);
    if (!hasSetMultiplier_) {
      first = true;
      QVXLog(All, configuration,
             "setting multiplicity to %d and send traffic control percentage to %d",
             int{multiplicity}, int{percentage});
      hasSetMultiplier_ = true;
      sessionMultiplier_ = multiplicity;
      sessionSendPercentage_ = percentage;
    }
  }
  prepareSession(session);
  if (!first) return;
  const auto globals = QVXGlobals::sharedInstance();
  // The notification carries the cache's current record, which can differ from the session passed
  // in.
  const auto current = globals->sessionCache() ? globals->sessionCache()->sessionInfo() : nullptr;
  const auto configuration = configurationResponse();
  QVXConfigurationListener::shared()->notifyReplayAgentOfChanges(
      current, replayPayload(configuration.get()), 3);
}

void QVXSessionParamsManager::prepareSession(const std::shared_ptr<QVXSessionInfo>& session) {
  std::lock_guard lock(lock_);
  // The flag doubles as the mark that a session was drawn, so a second call leaves the first
  // decision standing.
  if (!session || session->configApplied()) return;
  calculateSessionActive(*session);
  // Set last: the sessions cache observes this flag and builds its settings text from the activity
  // and multiplicity written just before.
  session->setConfigApplied(true);
}

void QVXSessionParamsManager::calculateSessionActive(QVXSessionInfo& session) {
  std::lock_guard lock(lock_);
  // The draw runs from 0 to 99, so 25 percent accepts 0 to 24, 100 accepts every draw and 0
  // accepts none.
  const auto draw = platform::secureRandomBelow(100);
  const bool inTraffic = draw < sessionSendPercentage_;
  const bool multiplierOK = sessionMultiplier_ != 0;
  if (!inTraffic) {
    QVXLog(All, configuration, "ignoring session: %d for traffic control: %d", session.sessionId(),
           int{sessionSendPercentage_});
  } else if (!multiplierOK) {
    QVXLog(All, configuration, "ignoring session: %d for multiplier: %d", session.sessionId(),
           sessionMultiplier_);
  }
  session.setActive(inTraffic && multiplierOK);
  session.setOpMultiplicity(sessionMultiplier_);
  // The decision is copied into the stored session configuration as well; without a store this
  // step is dropped.
  if (auto store = QVXCore::getSessionConfigStore()) {
    if (auto config = store->getSessionConfig()) config->setIsActive(session.active());
    store->persist();
  }
}

QVXBeaconResponse QVXSessionParamsManager::fetchConfigFromCoreAgent() {
  const auto manager = QVXCore::getConfigManager();
  std::optional<Value> stored;
  if (const auto bytes = manager->readConfigV3AsData()) {
    const std::string text(bytes->begin(), bytes->end());
    auto parsed = platform::JSONSerialization::jsonObjectWithData(text);
    // Valid JSON that is not an object takes the legacy path too, since the steps below
    // dereference a dictionary.
    if (parsed.ok() && parsed.value().isDict()) {
      stored = parsed.value();
    } else {
      QVXLog(Info, configuration, "Failed to parse config json %@, checking for legacy format... error %@",
             Value(text), Value(parsed.ok() ? std::string("not an object") : parsed.error()));
      stored = QVXBeaconResponse::responseFromData(text).asDictionary();
    }
  }
  if (stored && QVXBeaconResponseSwitches::debugDisableBeaconResponseSanitize() == 0) {
    stored = Value(manager->sanitizeConfigV3Objc(*stored->dictPtr()));
    QVXLog(All, configuration, "Sanitized saved config %@", *stored);
  }
  QVXLog(Info, configuration, "Fetched saved config %@", stored ? *stored : Value());
  QVXBeaconResponse response = QVXBeaconResponse::defaultResponse();
  if (!stored) {
    // Without start-up load balancing the id is 1. With it, a draw of 0 to 32765 is raised by 2
    // and negated, giving -2 to -32767, a range that cannot meet the fixed 1.
    int64_t serverId = 1;
    if (QVXCore::getPropertyManager()->shouldStartupLoadBalance()) {
      serverId = -(static_cast<int64_t>(platform::secureRandomBelow(32766)) + 2);
    }
    response.dynamicConfig()->setLeaf("serverId", Value(serverId));
    return response;
  }
  const auto merged =
      manager->mergeCurrentConfigV3Objc(*response.asDictionary().dictPtr(), *stored->dictPtr());
  const Value mergedValue = merged ? Value(*merged) : Value();
  QVXBeaconResponse result = QVXBeaconResponse::initWithJSONDictionary(&mergedValue);
  // These three values are written after the merge, so whatever the stored configuration said
  // about them is overridden.
  result.dynamicConfig()->setLeaf("switchServer", Value(false));
  result.appConfig()->setLeaf("capture", Value(true));
  result.setTimestamp(0);
  QVXLog(Info, configuration, "Merged saved config %@", Value(result.description()));
  return result;
}

}  // namespace qvx
