#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/classic/Quorvane/Communication/qvx_communication_result.h"
#include "agent/classic/Quorvane/Communication/qvx_internal_directive.h"
#include "platform/foundation/url/url_session.h"
#include "platform/runtime/ns_object.h"

namespace qvx {

class QVXAgentBehaviour;
class QVXAgentController;
class QVXGlobals;
class QVXRuntimeProperties;
class QVXSessionInfo;
class QVXSessionsCache;

// The object of "QVXCommunicationProblemNotification": "response" (NSHTTPURLResponseRef) and
// "error" (platform::NSError), each only when present.
using QVXCommunicationProblem = std::map<std::string, std::any>;
inline constexpr const char* kQVXCommunicationProblemNotification =
    "QVXCommunicationProblemNotification";

// The classic core's one road to its server: the communication thread runs the directives of
// the agent controller's queues one at a time (priority queue first), a second thread holds
// timed directives until they are due, beacons are posted gzip-compressed through one
// process-wide URL session, and failures are retried with back-off or end in a suspension.
// A runtime class: it is the URL session's delegate, hands its TLS challenges to
// QVXCertManager and refuses redirects to another origin (the redirect answer then fails the
// request like any answer other than 200).
class QVXCommunicationsManager : public platform::NSObject {
  QVX_OBJECT(QVXCommunicationsManager)

 public:
  // Thread states.
  enum Status : uint64_t { kCreated = 0, kStopping = 1, kStopped = 2, kStarting = 3, kRunning = 4 };

  static std::shared_ptr<QVXCommunicationsManager> initAndStart(
      std::shared_ptr<QVXAgentController> controller);
  static std::shared_ptr<QVXCommunicationsManager> initOnly(
      std::shared_ptr<QVXAgentController> controller);
  static std::shared_ptr<QVXAgentBehaviour> agentBehaviour();
  // The process-wide URL session (none before the first manager was made).
  static std::shared_ptr<platform::NSURLSession> urlSession();

  void initWithAllValues(std::shared_ptr<QVXAgentController> controller, uint64_t status);

  // ---- The communication thread --------------------------------------------------------------
  // NO while the thread is starting or running.
  bool startCommThread();
  void run();
  // One drain of both queues (the loop's body): answers the extra pause the loop takes before
  // its 1 s sleep (10, 30 or 60 s after the first three consecutive failures, else 0).
  double processDirectives();
  void handleDirective(const std::shared_ptr<QVXInternalDirective>& directive,
                       const std::shared_ptr<QVXSessionInfo>& current);
  uint64_t status() const { return status_.load(); }
  void setStatus(uint64_t value) { status_.store(value); }
  int consecutiveFailures() const { return consecutiveFailures_.load(); }
  // The queue of the problem notification's timer: the global queue unless set (tests set a
  // serial one to follow its ticks).
  void setBroadcastQueue(std::shared_ptr<platform::DispatchQueue> queue) {
    broadcastQueue_ = std::move(queue);
  }

  // ---- Timed directives ----------------------------------------------------------------------
  void enqueueTimedNotification(const std::shared_ptr<QVXInternalDirective>& directive);
  void runTimedDirectives();
  uint64_t statusTimedDirectivesThread() const;
  // The waiting timed directives in expiry order.
  std::vector<std::shared_ptr<QVXInternalDirective>> timedDirectives() const;

  // ---- Flags, flushes, shutdown --------------------------------------------------------------
  void beginShutdown();
  void flushDataForced();
  void flushReadyToSendQueue();
  void communicationsAborted() { setCommunicationsInProgressPrivate(false); }
  bool getIsCommunicationsInProgress() const { return communicationsInProgress_.load(); }
  bool getCommunicationsInProgressPrivate() const { return communicationsInProgress_.load(); }
  void setCommunicationsInProgressPrivate(bool value);
  bool isFlushRequestInProcess() const { return flushRequestInProcess_.load(); }
  void setFlushRequestInProcess(bool value) { flushRequestInProcess_.store(value); }
  void onConnectivityChanged(bool connected);

  // ---- Beacons -------------------------------------------------------------------------------
  // `data`: [session record, measurement list]. NO for a malformed payload or a communication
  // error. The id and sequence are not used.
  bool sendMetrics(uint64_t sessionId, int32_t sessionSequence, const std::any& data);
  std::shared_ptr<QVXCommunicationResult> sendDataMessageForSession(
      const std::shared_ptr<QVXSessionInfo>& session, const std::string& message, bool isNewUser);
  bool newUser();
  void processCommErrorResult(const std::shared_ptr<QVXCommunicationResult>& result,
                              std::shared_ptr<QVXSessionIdentificationProtocol> session,
                              int32_t timedDirective, std::any associatedObject);
  static int64_t calculateRetryDelay(int64_t commRetryFailures);
  // Seconds of a 429's "Retry-After": a number, or an HTTP date counted from the agent clock;
  // 0 when absent, past or negative; at most INT32_MAX.
  int32_t retryAfterValueFromResponse(const platform::NSHTTPURLResponseRef& response);
  void handleCommRetriesExhausted();
  int purgeSessionDataExcludingVisitorId(uint64_t visitorId, uint64_t sessionId, int32_t sequence,
                                         bool isSessionInSample);

  // ---- Requests and the exchange -------------------------------------------------------------
  platform::NSMutableURLRequest prepareSendDataURLRequest(const platform::URL& url,
                                                          const platform::Bytes& payload);
  platform::NSMutableURLRequest prepareCheckRequestURLRequest(const platform::URL& url);
  using ExchangeCompletion = std::function<void(const std::optional<platform::Bytes>& data,
                                                const platform::NSHTTPURLResponseRef& response,
                                                const std::optional<platform::NSError>& error)>;
  // Clears the received data and headers, runs the request on the URL session and waits at most
  // 30 s (platform clock) for `completion`, which runs on the session's queue and may store the
  // answer with storeReceived(). Answers false when the wait ran out: the task is cancelled,
  // the flush flag cleared, and its completion, should it still come, is not run.
  bool exchange(const platform::NSURLRequest& request, const ExchangeCompletion& completion);
  void storeReceived(const std::optional<platform::Bytes>& data,
                     const platform::NSHTTPURLResponseRef& response);
  std::optional<platform::Bytes> commReceivedData() const;
  void fillReceivedData(std::optional<platform::Bytes> data);
  std::optional<platform::ValueDict> commReceivedHeaders() const;

  // ---- State shared with the configuration requests ------------------------------------------
  std::recursive_mutex& commTransmissionLock() { return commTransmissionLock_; }
  int32_t commRetryFailures() const { return commRetryFailures_.load(); }
  void setCommRetryFailures(int32_t value) { commRetryFailures_.store(value); }
  int32_t commTotalFailures() const { return commTotalFailures_.load(); }
  void setCommTotalFailures(int32_t value) { commTotalFailures_.store(value); }
  // YES until a capture-state request has succeeded.
  bool initialConnection() const { return initialConnection_.load(); }
  void setInitialConnection(bool value) { initialConnection_.store(value); }
  const std::shared_ptr<QVXAgentController>& agentController() const { return agentController_; }
  const std::shared_ptr<QVXGlobals>& globals() const { return globals_; }

 protected:
  QVXCommunicationsManager() = default;

 private:
  void stopAsOrderedLocked(const std::shared_ptr<QVXSessionInfo>& current);
  void enqueueTimedLocked(const std::shared_ptr<QVXInternalDirective>& directive);
  void broadcastCommErrors(const QVXInternalDirective& directive);
  void reportException(const std::exception_ptr& error, const char* name);
  bool isCurrentSession(const QVXSessionIdentificationProtocol& session) const;
  void enqueuePriority(int32_t code, std::shared_ptr<QVXSessionIdentificationProtocol> session);

  std::shared_ptr<QVXAgentController> agentController_;
  std::shared_ptr<QVXRuntimeProperties> runtimeProperties_;
  std::shared_ptr<QVXGlobals> globals_;
  std::shared_ptr<QVXSessionsCache> sessions_;
  std::shared_ptr<platform::DispatchQueue> broadcastQueue_;

  std::atomic<uint64_t> status_{kCreated};
  std::atomic<bool> stop_{false};
  std::atomic<int> consecutiveFailures_{0};
  std::recursive_mutex commTransmissionLock_;

  mutable std::recursive_mutex timedDirectivesLock_;
  std::map<std::string, std::shared_ptr<QVXInternalDirective>> timedDirectives_;
  uint64_t statusTimedDirectivesThread_ = kStopped;

  std::atomic<int32_t> commRetryFailures_{0};
  std::atomic<int32_t> commTotalFailures_{0};
  std::atomic<bool> flushRequestInProcess_{false};
  std::atomic<bool> initialConnection_{true};
  std::atomic<bool> communicationsInProgress_{false};

  mutable std::mutex receivedLock_;
  std::optional<platform::Bytes> receivedData_;
  std::optional<platform::ValueDict> receivedHeaders_;
};

}  // namespace qvx
