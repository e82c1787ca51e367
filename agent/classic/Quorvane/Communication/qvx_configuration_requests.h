#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "agent/classic/Quorvane/Communication/qvx_capture_state_requests.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_beacon_response.h"
#include "platform/foundation/url/url_request.h"
#include "platform/foundation/values/http_date_formatter.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class QVXCommunicationResult;
class QVXCommunicationsManager;

// The communication manager's capture-state and configuration side: when and how the capture
// state is asked for (the classic GET, or the event pipeline's configuration request while that
// pipeline is active), how an answer is read, merged into the configuration in force and applied,
// and the check of the server's Date header against the agent clock. Installed into
// ServiceSlot<QVXCaptureStateRequests> with install().
class QVXConfigurationRequests final
    : public QVXCaptureStateRequests,
      public std::enable_shared_from_this<QVXConfigurationRequests> {
 public:
  static constexpr uint32_t kCaptureStateSessionId = 4294967295u;

  // Makes the requests object and installs it; answers it.
  static std::shared_ptr<QVXConfigurationRequests> install();

  bool parseResponseData(QVXCommunicationsManager& manager, const std::string& response) override;
  void checkBeaconCaptureResponseState(QVXCommunicationsManager& manager) override;
  bool checkCapturingReturningResult(QVXCommunicationsManager& manager,
                                     std::shared_ptr<QVXCommunicationResult> result,
                                     bool quickCheckMode) override;
  void refreshSampleRateWithStartNewSession(QVXCommunicationsManager& manager,
                                            bool startNewSession, bool flushEvents) override;

  // Asks for the capture state now: a GetCaptureState directive while the communication thread
  // runs, else a check on a thread of its own.
  void refreshSampleRate(QVXCommunicationsManager& manager);
  void checkBeaconCaptureResponseStateV4(QVXCommunicationsManager& manager);
  std::shared_ptr<QVXCommunicationResult> sendCheckRequestWithURL(QVXCommunicationsManager& manager,
                                                                  const platform::URL& url);
  void processStringClusterDate(const std::string& date);
  void applyBeaconConfig(const platform::ValueDict& config, const QVXBeaconResponse& response);

  bool configReceived() const { return configReceived_.load(); }
  bool startNewSessionUponConfigRequestCompletion() const { return startNewSession_.load(); }
  bool flushEventsUponConfigRequestCompletion() const { return flushEvents_.load(); }

 private:
  void switchServer(const QVXBeaconResponse& merged, int32_t oldServerId);

  std::atomic<bool> configReceived_{false};
  std::atomic<bool> startNewSession_{false};
  std::atomic<bool> flushEvents_{false};
  const platform::HTTPDateFormatter rfc1123_{platform::HTTPDateFormatter::Form::rfc1123};
  const platform::HTTPDateFormatter rfc850_{platform::HTTPDateFormatter::Form::rfc850};
};

}  // namespace qvx
