#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Context/proxy_view_context_changed.h"
#include "agent/ios-core/Context/view_context.h"
#include "agent/ios-core/Context/view_context_internal_protocol.h"
#include "agent/ios-core/Context/view_summarizer.h"
#include "agent/ios-core/DataPrivacy/data_privacy_manager_internal_protocol.h"
#include "agent/ios-core/Events/event_scheduler.h"
#include "agent/ios-core/Contracts/listener_proxies.h"
#include "agent/ios-core/Contracts/new_session_started_listener.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "agent/ios-core/UserSessions/user_session_managing.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/runtime/runtime.h"

namespace qvx {

// The one view context of the process (runtime class "ViewContext"; the classic core sends it
// startViewWithViewName:detectedViewName: and stopView). It keeps the current view, the views of
// the last 540 seconds, and sends navigation, view summary and visibility change events.
//
// Every field but the stored background view lives on the view-context queue; start, stop,
// getCurrentContext, viewAt and emitBackgroundNavigationEvent enter it synchronously and must not
// be called from it. The summarizer of the current view is also reachable from the enrichment
// threads (includeEvent), behind its own small lock.
class ViewContextService final : public platform::NSObject,
                                 public ViewContext,
                                 public ViewContextInternalProtocol,
                                 public NewSessionStartedListener {
  QVX_OBJECT(ViewContextService)

 public:
  static constexpr const char* kQueueLabel = "com.quorvane.viewcontext.queue";

  struct Collaborators {
    std::shared_ptr<ViewContextChangeListener> viewContextChangeListener;
    std::shared_ptr<LoggerProtocol> logger;
    std::int64_t viewContextMinDurationMilliseconds = 100;
    std::shared_ptr<TimelineProtocol> timeline;
    std::shared_ptr<ViewContextEventScheduler> eventScheduler;
    std::shared_ptr<DataPrivacyManagerInternalProtocol> privacyManager;
    std::shared_ptr<SignificantEventListener> proxySignificantEvent;
    bool shouldAutoInstrumentViewContext = true;
    std::shared_ptr<UserSessionManaging> userSessionManager;
  };

  // The only way to make one.
  static std::shared_ptr<ViewContextService> make(Collaborators collaborators);

  // Whether the flavour leaves automatic views on (every flavour but "fl", "rn" and "ma").
  static bool autoInstrumentsFlavor(const std::string& filteredFlavor);

  // ViewContext: a manual navigation without cross-platform fields; stopView ends the current view.
  void startView(const std::optional<std::string>& viewName,
                 const std::optional<std::string>& detectedViewName) override;
  void stopView() override;

  // ViewContextInternalProtocol.
  std::shared_ptr<const Context> getCurrentContext() override;
  void includeEvent(const platform::ValueDict& attributes) override;
  // A manual navigation named by the texts under "view.name" and "view.detected_name"; the whole
  // dictionary goes with the view's summary.
  void startView(const platform::ValueDict& crossPlatformFields) override;
  // The automatic start (no significant event), as the lifecycle tracker and the foreground
  // restore use it.
  void startViewInternally(const std::optional<std::string>& viewName,
                           const std::optional<std::string>& detectedViewName) override;
  std::optional<ViewRecord> viewAt(std::int64_t timestampMillis) override;
  bool emitBackgroundNavigationEvent() override;
  void onToBackground() override;
  void onToForeground() override;

  // NewSessionStartedListener: the next view gets sequence number 1.
  void newSessionStarted() override;

  std::int64_t viewContextMinDurationMilliseconds() const { return c_.viewContextMinDurationMilliseconds; }
  bool shouldAutoInstrumentViewContext() const { return c_.shouldAutoInstrumentViewContext; }
  // The history as it stands (tests).
  std::vector<ViewRecord> viewHistory();

 protected:
  ViewContextService() = default;

 private:
  struct StoredViewContext {
    std::optional<std::string> viewName;
    std::optional<std::string> detectedViewName;
    std::optional<std::string> viewId;
  };

  void startView(const std::optional<std::string>& viewName,
                 const std::optional<std::string>& detectedViewName,
                 std::optional<platform::ValueDict> crossPlatformFields, bool isManualNavigation);
  void stopView(bool backgrounding);
  // On the queue.
  bool canSendNavigationEvent(const std::optional<std::string>& viewName,
                              const std::optional<std::string>& detectedViewName);
  bool isDurationValid(const std::string& name, double startedAt);
  void scheduleNavigationEvent(const StoredViewContext& source, const Context& currentContext);
  void scheduleViewSummaryEvent();
  std::string currentName() const;
  void setSummarizer(std::shared_ptr<ViewSummarizer> summarizer);
  double now() const;
  void info(const std::string& message) const;

  Collaborators c_;
  std::shared_ptr<platform::DispatchQueue> dispatchQueue_;

  // On the queue.
  std::shared_ptr<const Context> currentContext_;
  std::optional<StoredViewContext> openNavigation_;
  std::optional<double> contextStartedAt_;
  std::int64_t viewSequenceCounter_ = 0;
  // In start order; each record ends before the next one starts, so the expired ones are at the
  // front and the times are ordered for the lookup.
  std::deque<ViewRecord> viewHistory_;
  // Written on the queue, read by includeEvent on any thread.
  std::mutex summarizerLock_;
  std::shared_ptr<ViewSummarizer> summarizer_;
  // Main thread only (the visibility observer).
  std::optional<StoredViewContext> storedViewContext_;
};

}  // namespace qvx
