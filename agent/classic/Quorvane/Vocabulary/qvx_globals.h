#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_beacon_response.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_property_macros.h"
#include "agent/ios-core/Configuration/beacon_response_v3.h"
#include "platform/foundation/values/date.h"
#include "platform/foundation/values/value.h"

namespace platform {
class CLLocation;
class DispatchWorkItem;
class URL;
}  // namespace platform

namespace qvx {

class QVXAgentController;
class QVXDataPersistanceProtocol;
class QVXDeviceInfo;
class QVXPinInfo;
class QVXSelfMonitoringProtocol;
class QVXSessionInfo;
class QVXSessionParamsManager;
class QVXSessionsCache;
class QVXSqliteAbstractionLayer;
class QVXStoredMeasurementReads;

// The classic core's one shared state: the references through which the classic classes find
// each other, the run flags, the last public-API error, the extra beacon headers and the server
// timing value; and the beacon URL built from it. Each field is read and written whole; no lock
// spans several fields.
class QVXGlobals : public std::enable_shared_from_this<QVXGlobals> {
 public:
  // The one object of the process; after resetDispatchTokens() the next call makes a new one, and
  // the next beacon headers are not throttled.
  static std::shared_ptr<QVXGlobals> sharedInstance();
  static void resetDispatchTokens();
  // A fresh object (sharedInstance() makes the process's one this way).
  static std::shared_ptr<QVXGlobals> make();

  // Stores the error of a failed public call; answers -3.
  int32_t updateError(int32_t code, const std::string& message);

  // The beacon URL for a session (none: the application-wide URL), or none without an
  // application id or a beacon URL.
  std::optional<std::string> qvxBeaconURL(const QVXSessionInfo* session);
  platform::ValueDict beaconDefaultQueryParamsForSession(const QVXSessionInfo* session);
  // The configured beacon URL with "?type=<type>" (when given) and the query with "resp" and
  // "cts" added (when a query is given).
  std::optional<std::string> buildQVXBeaconURLWithType(
      const std::optional<std::string>& type, const std::optional<platform::ValueDict>& query);
  std::optional<std::string> buildQVXBeaconURL(const std::optional<std::string>& host,
                                               const std::optional<std::string>& path,
                                               const std::optional<std::string>& type,
                                               const std::optional<platform::ValueDict>& query);
  // The beacon URL with only "resp" and "cts".
  std::optional<std::string> beaconBaseURL();
  // Whether `url` has the host and path of beaconBaseURL() (false without one). The base URL is
  // built and parsed once per configuration of the property manager and kept per thread; a beacon
  // URL taken from the process environment is read on every call, as each such read is logged.
  bool hasBeaconBaseHostAndPath(const platform::URL& url);

  std::string currentAgentTechnologyString() const { return "matvos"; }
  std::string agentTechnologyType() const { return "tvos"; }
  // The server id for the next session, from the current configuration.
  std::optional<int32_t> qvxNextSessionServerId() const;
  // The beacon size limit of the current configuration in bytes.
  int64_t maxBeaconSizeBytes() const;

  // Validates and stores the app's extra beacon headers (none or empty clears them) and refreshes
  // the capture state, at most once a minute. Refused headers leave the stored ones in force.
  bool applyBeaconHeaders(const std::optional<platform::ValueDict>& headers);
  std::optional<platform::ValueDict> validatedBeaconHeaders(
      const std::optional<platform::ValueDict>& headers);
  std::optional<platform::ValueDict> getBeaconHeaders() const { return beaconHeaders(); }
  void checkCaptureState();
  // Takes the agent's server-timing value from the first response that carries one.
  void parseBeaconHeaders(const std::optional<platform::ValueDict>& headers);

  // Heartbeat and screen facts of the current session, then the session queued for update.
  void updateSession();
  void updateHeartbeat();
  void updateScreenInfoIfNeeded();
  void updateUserAgentSuffixAndHeader(const std::string& tag, const std::string& settings);
  // The text without its double-quoted runs (quotes included); none for an unclosed quote.
  static std::optional<std::string> stringByStrippingQuottedSubstring(const std::string& text);

  // Set once: a second set is ignored while one is held.
  std::shared_ptr<QVXAgentController> agentController() const;
  void setAgentController(std::shared_ptr<QVXAgentController> controller);
  std::shared_ptr<QVXSqliteAbstractionLayer> sqlAbstractionLayer() const;
  // The same store as the reads that the actions and the beacon builder make of it.
  std::shared_ptr<QVXStoredMeasurementReads> storedMeasurementReads() const;
  // A layer of the store class or of a subclass (tests replace single operations).
  template <class Layer>
  void setSqlAbstractionLayer(std::shared_ptr<Layer> layer) {
    std::shared_ptr<QVXStoredMeasurementReads> reads = layer;
    setSqlStore(std::move(layer), std::move(reads));
  }
  void resetSQLLayer();
  // Also handed to the self-monitoring manager.
  std::shared_ptr<QVXDataPersistanceProtocol> dbManager() const;
  void setDbManager(std::shared_ptr<QVXDataPersistanceProtocol> manager);

  const std::shared_ptr<QVXSessionParamsManager>& sessionParamsManager() const {
    return sessionParamsManager_;
  }
  const std::shared_ptr<QVXSessionsCache>& sessionCache() const { return sessionCache_; }
  // The agent's status code (Quorvane::status()): 2 while running, 1 otherwise.
  int32_t status() const { return running() ? 2 : 1; }

  QVX_LOCKED_PROPERTY(std::optional<platform::ValueDict>, beaconHeaders, setBeaconHeaders)
  QVX_ATOMIC_PROPERTY(bool, capturingStatus, setCapturingStatus, false)
  QVX_LOCKED_PROPERTY(std::optional<platform::Date>, appStartedTs, setAppStartedTs)
  QVX_LOCKED_PROPERTY(std::shared_ptr<platform::CLLocation>, gpsLocation, setGpsLocation)
  QVX_LOCKED_PROPERTY(std::shared_ptr<QVXDeviceInfo>, deviceInfo, setDeviceInfo)
  QVX_ATOMIC_PROPERTY(int32_t, lastErrorCode, setLastErrorCode, 0)
  QVX_LOCKED_PROPERTY(std::optional<std::string>, lastErrorMsg, setLastErrorMsg)
  QVX_LOCKED_PROPERTY(std::optional<platform::Bytes>, certificateData, setCertificateData)
  QVX_LOCKED_PROPERTY(std::optional<std::string>, httpCookie, setHttpCookie)
  QVX_ATOMIC_PROPERTY(int32_t, activeMetricCount, setActiveMetricCount, -1)
  QVX_ATOMIC_PROPERTY(bool, shutdownInProgress, setShutdownInProgress, false)
  QVX_ATOMIC_PROPERTY(bool, running, setRunning, false)
  QVX_ATOMIC_PROPERTY(bool, captureOffDueToNetworkIssues, setCaptureOffDueToNetworkIssues, false)
  QVX_ATOMIC_PROPERTY(bool, externalCrashReportHandled, setExternalCrashReportHandled, false)
  QVX_LOCKED_PROPERTY(std::vector<std::shared_ptr<QVXPinInfo>>, domainPins, setDomainPins)
  QVX_LOCKED_PROPERTY(std::shared_ptr<QVXSelfMonitoringProtocol>, selfMonitoringManager,
                      setSelfMonitoringManager)
  QVX_ATOMIC_PROPERTY(bool, manualWebRequestInstrumentationActive,
                      setManualWebRequestInstrumentationActive, false)
  QVX_ATOMIC_PROPERTY(bool, isSynthetic, setIsSynthetic, false)
  QVX_ATOMIC_PROPERTY(bool, isFirstSessionInAppRun, setIsFirstSessionInAppRun, true)
  QVX_LOCKED_PROPERTY(std::optional<std::string>, serverTimingHeader, setServerTimingHeader)
  QVX_LOCKED_PROPERTY(std::optional<std::string>, originalUserAgentHeader,
                      setOriginalUserAgentHeader)
  QVX_LOCKED_PROPERTY(std::optional<std::string>, customUserAgentSuffix, setCustomUserAgentSuffix)
  QVX_LOCKED_PROPERTY(std::optional<std::string>, customUserAgentHeader, setCustomUserAgentHeader)

 public:
  QVXGlobals(const QVXGlobals&) = delete;
  QVXGlobals& operator=(const QVXGlobals&) = delete;

 protected:
  QVXGlobals();

 private:
  template <class T>
  std::shared_ptr<T> locked(const std::shared_ptr<T>& field) const;
  void refreshCaptureStateThrottled();
  std::shared_ptr<const QVXBeaconResponse> configurationResponse() const;
  void setSqlStore(std::shared_ptr<QVXSqliteAbstractionLayer> layer,
                   std::shared_ptr<QVXStoredMeasurementReads> reads);

  mutable std::mutex propertyLock_;
  std::shared_ptr<QVXAgentController> agentController_;
  // Set (release) once agentController_ holds its object, which then never changes: readers that
  // see it read the field without the lock.
  std::atomic<bool> agentControllerSet_{false};
  std::shared_ptr<QVXSqliteAbstractionLayer> sqlAbstractionLayer_;
  std::shared_ptr<QVXStoredMeasurementReads> storedMeasurementReads_;
  std::shared_ptr<QVXDataPersistanceProtocol> dbManager_;
  std::shared_ptr<QVXSessionParamsManager> sessionParamsManager_;
  std::shared_ptr<QVXSessionsCache> sessionCache_;
  // The deferred capture-state refresh of the header throttle (main thread only).
  std::shared_ptr<platform::DispatchWorkItem> pendingCaptureStateCheck_;
};

// A configuration limit as the 32-bit field it is stored in: clamped to that range.
int32_t QVXClampToInt32(int64_t value);
// The limits part of a response; the built-in defaults when there is no response or no such part.
ZazozaVozivConfig QVXZazozaVozivConfigOf(const QVXBeaconResponse* response);

}  // namespace qvx
