/*
 * Tracks the current view and turns its changes into events. A start first ends the view before
 * it, then numbers the new one on the serial queue, records it in the history, gives it a
 * summarizer and, if an earlier view was left, schedules a navigation event. A stop either drops a
 * view that was too short or closes its record and schedules its summary. Going to the background
 * stores the view's names and stops it; coming back starts a new view with them. Starts, stops and
 * lookups wait for the queue, so a block on it must not call them.
 */
#include "agent/ios-core/Context/view_context_service.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "agent/ios-core/Context/navigation_event.h"
#include "agent/ios-core/Context/view_events.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/Dispatching/dispatching.h"
#include "agent/ios-core/Events/event_json.h"

namespace qvx {

namespace {

constexpr double kHistorySeconds = 540.0;
constexpr const char* kTrackingNotAllowed =
    "View context tracking not allowed, because data collection level is lower than Performance.";
constexpr const char* kNoNames = "No valid view name or detected name was provided for the context.";
constexpr const char* kNoActiveView = "No active view context available";

// A missing key gives no name rather than an empty one, because startView counts an empty text as
// a name.
std::optional<std::string> textField(const platform::ValueDict& fields, const char* key) {
  const auto found = fields.find(key);
  if (found == fields.end()) return std::nullopt;
  return found->second.asString();
}

// Seconds to whole milliseconds, the fraction dropped, as the agent writes times.
std::int64_t millis(double seconds) { return millisecondsFromSeconds(seconds); }

}  // namespace

QVX_DEFINE_CLASS(ViewContextService, "ViewContext", platform::NSObject) {
  builder.method("startViewWithViewName:detectedViewName:",
                 [](ViewContextService& self, std::optional<std::string> viewName,
                    std::optional<std::string> detectedViewName) {
                   self.startView(viewName, detectedViewName, std::nullopt, true);
                 });
  builder.method("stopView", [](ViewContextService& self) { self.stopView(false); });
  builder.method("newSessionStarted", [](ViewContextService& self) {
    std::weak_ptr<platform::Object> weak = self.weakSelf();
    // Posted without waiting, so a caller already on the queue does not deadlock. The reset comes
    // after the blocks queued before it, and the weak reference keeps a pending block from holding
    // the service alive.
    self.dispatchQueue_->async([weak] {
      auto strong = std::static_pointer_cast<ViewContextService>(weak.lock());
      if (strong) strong->viewSequenceCounter_ = 0;
    });
  });
}

// The object is created empty and filled here. The other methods use the collaborators and the
// queue without a null check, so both must be set before anyone gets the pointer.
std::shared_ptr<ViewContextService> ViewContextService::make(Collaborators collaborators) {
  auto made = platform::create<ViewContextService>();
  made->c_ = std::move(collaborators);
  made->dispatchQueue_ = Dispatching::serial(kQueueLabel).queue();
  return made;
}

bool ViewContextService::autoInstrumentsFlavor(const std::string& filteredFlavor) {
  return filteredFlavor != "fl" && filteredFlavor != "rn" && filteredFlavor != "ma";
}

double ViewContextService::now() const { return c_.timeline->agentTime().timeIntervalSince1970(); }

void ViewContextService::info(const std::string& message) const {
  c_.logger->info(LogCategory::lifecycle, __FILE__, __LINE__, message);
}

void ViewContextService::startView(const std::optional<std::string>& viewName,
                                   const std::optional<std::string>& detectedViewName) {
  // Goes through the runtime method, so C++ callers and senders of the selector take the same
  // path. The cross-platform and internal starts call the private overload directly.
  send<void>(QVX_SEL("startViewWithViewName:detectedViewName:"), viewName, detectedViewName);
}

void ViewContextService::stopView() { send<void>(QVX_SEL("stopView")); }

void ViewContextService::newSessionStarted() { send<void>(QVX_SEL("newSessionStarted")); }

void ViewContextService::startView(const platform::ValueDict& crossPlatformFields) {
  startView(textField(crossPlatformFields, "view.name"),
            textField(crossPlatformFields, "view.detected_name"), crossPlatformFields, true);
}

void ViewContextService::startViewInternally(const std::optional<std::string>& viewName,
                                             const std::optional<std::string>& detectedViewName) {
  startView(viewName, detectedViewName, std::nullopt, false);
}

void ViewContextService::startView(const std::optional<std::string>& viewName,
                                   const std::optional<std::string>& detectedViewName,
                                   std::optional<platform::ValueDict> crossPlatformFields,
                                   bool isManualNavigation) {
  if (!c_.privacyManager->shouldAllowViewContextTracking()) {
    info(kTrackingNotAllowed);
    return;
  }
  if (isManualNavigation) {
    // Must be asked before stopView below, which clears the view and start time that the answer
    // depends on. The listener is then called off the queue, so it may itself ask for the current
    // view.
    const bool navigation = dispatchQueue_->sync(
        [&] { return canSendNavigationEvent(viewName, detectedViewName); });
    if (navigation) c_.proxySignificantEvent->didTrigger(SignificantEvent::navigation);
  }
  // Runs outside the block below because it enters the queue itself. It also comes before the
  // check for names, so a start without any name still ends the current view and begins none.
  stopView(false);
  if (!viewName && !detectedViewName) {
    info(kNoNames);
    return;
  }
  if (c_.logger->wouldLog(LogLevel::info)) {
    info("Starting view context with name " + (viewName ? *viewName : *detectedViewName));
  }
  dispatchQueue_->sync([&] {
    ++viewSequenceCounter_;
    auto context = std::make_shared<const Context>(viewName, detectedViewName,
                                                   IDGenerator::generateId(8), viewSequenceCounter_);
    currentContext_ = context;
    // One reading of the clock: the record, the summary and the duration start at the same time.
    const double startedAt = now();
    viewHistory_.push_back(ViewRecord{context, startedAt, std::nullopt});
    const double cutoff = startedAt - kHistorySeconds;
    // Pruning happens only here, on a start. A view starting at 1000 s sets the cutoff to 460 s: a
    // record that ended at 459 s goes, one that ended at 460 s stays. The record just added has no
    // end, so the loop stops there at the latest.
    while (!viewHistory_.empty() && viewHistory_.front().endedAt &&
           *viewHistory_.front().endedAt < cutoff) {
      viewHistory_.pop_front();
    }
    setSummarizer(std::make_shared<ViewSummarizer>(startedAt, std::move(crossPlatformFields)));
    // Called on the queue: a listener that calls getCurrentContext() from here would deadlock, so
    // it has to use the context it is given.
    c_.viewContextChangeListener->viewContextChanged(context);
    contextStartedAt_ = startedAt;
    // Empty until a view has been stopped in full for a reason other than backgrounding, so the
    // first view sends no navigation event.
    if (openNavigation_) scheduleNavigationEvent(*openNavigation_, *context);
  });
}

// For log lines only. It prefers the given name to the detected one, the reverse of
// ViewContextEnricher.
std::string ViewContextService::currentName() const {
  if (!currentContext_) return "nil";
  if (currentContext_->viewName()) return *currentContext_->viewName();
  if (currentContext_->detectedViewName()) return *currentContext_->detectedViewName();
  return "nil";
}

bool ViewContextService::canSendNavigationEvent(const std::optional<std::string>& viewName,
                                                const std::optional<std::string>& detectedViewName) {
  // Without a name no view will begin, so there is no navigation to report. With no current view
  // there is no duration to check, and the navigation counts.
  if (!viewName && !detectedViewName) return false;
  if (!currentContext_ || !contextStartedAt_) return true;
  return isDurationValid(currentName(), *contextStartedAt_);
}

bool ViewContextService::isDurationValid(const std::string& name, double startedAt) {
  // Whole microseconds first: a date near 1.7e9 s carries a few tenths of a microsecond of noise,
  // which would turn exactly 100 ms into 99 ms when cut to milliseconds directly.
  const std::int64_t duration = millis(std::round((now() - startedAt) * 1e6) / 1e6);
  // The limit is inclusive: with the default of 100, a view of exactly 100 ms counts, while one of
  // 99.9 ms is cut to 99 and refused.
  if (c_.viewContextMinDurationMilliseconds <= duration) return true;
  info("Discarding " + name + " view context due to too short duration: " +
       std::to_string(duration) + " ms < " + std::to_string(c_.viewContextMinDurationMilliseconds) +
       " ms");
  return false;
}

void ViewContextService::setSummarizer(std::shared_ptr<ViewSummarizer> summarizer) {
  std::shared_ptr<ViewSummarizer> old;
  {
    std::lock_guard guard(summarizerLock_);
    old = std::exchange(summarizer_, std::move(summarizer));
  }  // the old one is let go outside the lock
}

void ViewContextService::stopView(bool backgrounding) {
  if (!c_.privacyManager->shouldAllowViewContextTracking()) {
    info(kTrackingNotAllowed);
    return;
  }
  dispatchQueue_->sync([&] {
    // Not an error: startView comes through here whenever there is no view to end, as on the first
    // start or after a stop.
    if (!currentContext_ || !contextStartedAt_) {
      info(kNoActiveView);
      return;
    }
    const std::string name = currentName();
    if (!isDurationValid(name, *contextStartedAt_)) {
      // A dropped view is never answered for any time, so its record (the last one) goes. Only
      // while the record before it is still open does it stay, closed where it began, to end that
      // one's answers there; pruning removes it later.
      const bool previousOpen =
          viewHistory_.size() > 1 && !std::prev(viewHistory_.end(), 2)->endedAt;
      if (previousOpen) {
        // With an open view from 10.000 s and a dropped one from 10.050 s, a lookup at 10.060 s
        // finds the empty record and answers none. If that record were removed, the open view
        // would wrongly answer for that time.
        viewHistory_.back().endedAt = viewHistory_.back().startedAt;
      } else if (!viewHistory_.empty()) {
        viewHistory_.pop_back();
      }
      currentContext_.reset();
      contextStartedAt_.reset();
      setSummarizer(nullptr);
      return;
    }
    // The record of the current view is the last one.
    if (!viewHistory_.empty()) viewHistory_.back().endedAt = now();
    // Has to come before the resets below, since it reads both the current view and its
    // summarizer.
    scheduleViewSummaryEvent();
    // Only a view left for another one becomes the source of a navigation event. After
    // backgrounding, onToForeground() starts the same names again, so the source stays as it was.
    if (!backgrounding) {
      openNavigation_ = StoredViewContext{currentContext_->viewName(),
                                          currentContext_->detectedViewName(),
                                          currentContext_->viewId()};
    }
    currentContext_.reset();
    contextStartedAt_.reset();
    setSummarizer(nullptr);
    if (c_.logger->wouldLog(LogLevel::info)) info("Stopping view context with name " + name);
  });
}

void ViewContextService::scheduleViewSummaryEvent() {
  std::shared_ptr<ViewSummarizer> summarizer;
  {
    std::lock_guard guard(summarizerLock_);
    summarizer = summarizer_;
  }
  if (!summarizer || !currentContext_) {
    info("Could not generate view summary event due to missing summary information");
    return;
  }
  c_.eventScheduler->scheduleEvent(
      makeEvent<ViewSummaryEvent>(summarizer->makeViewSummary(now()), currentContext_));
}

void ViewContextService::scheduleNavigationEvent(const StoredViewContext& source,
                                                 const Context& currentContext) {
  // The session manager is told first, with the same millisecond time that the event carries. The
  // event takes its names and id from the view that was left, but its sequence number from the new
  // one.
  const std::int64_t startTimeMs = millis(now());
  c_.userSessionManager->handleSessionDefiningEvent(startTimeMs);
  c_.eventScheduler->scheduleEvent(
      makeEvent<NavigationEvent>(source.viewName, source.detectedViewName, startTimeMs,
                                 source.viewId, currentContext.viewSequence()));
}

std::shared_ptr<const ViewContextService::Context> ViewContextService::getCurrentContext() {
  return dispatchQueue_->sync([&] { return currentContext_; });
}

void ViewContextService::includeEvent(const platform::ValueDict& attributes) {
  std::shared_ptr<ViewSummarizer> summarizer;
  {
    // Only the pointer is read under the lock. The copy keeps the summarizer alive if a stop
    // replaces it meanwhile, but counting may then overlap with makeViewSummary() on the queue, so
    // ViewSummarizer must cope with both at once.
    std::lock_guard guard(summarizerLock_);
    summarizer = summarizer_;
  }
  if (summarizer) summarizer->includeEvent(attributes);
}

std::optional<ViewContextService::ViewRecord> ViewContextService::viewAt(
    std::int64_t timestampMillis) {
  // The record is returned as a copy, so later pruning or closing does not touch the caller's.
  return dispatchQueue_->sync([&]() -> std::optional<ViewRecord> {
    // The last view started by then is the only one that can still have been open: every earlier
    // one ended before it started.
    const auto after = std::upper_bound(
        viewHistory_.begin(), viewHistory_.end(), timestampMillis,
        [](std::int64_t time, const ViewRecord& r) { return time < millis(r.startedAt); });
    if (after == viewHistory_.begin()) return std::nullopt;
    const ViewRecord& candidate = *std::prev(after);
    // A view covers its start but not its end, in whole milliseconds. With one view from 10.000 to
    // 10.500 s and the next from 10.700 s, 10499 gives the first, 10500 and 10600 give none, and
    // 10700 gives the second.
    if (!candidate.endedAt || millis(*candidate.endedAt) > timestampMillis) return candidate;
    return std::nullopt;
  });
}

std::vector<ViewContextService::ViewRecord> ViewContextService::viewHistory() {
  return dispatchQueue_->sync(
      [&] { return std::vector<ViewRecord>(viewHistory_.begin(), viewHistory_.end()); });
}

// Has to run before onToBackground() stops the view; after that there is no current view and the
// answer is false. It leaves the view running, so the later stop still sends the summary.
bool ViewContextService::emitBackgroundNavigationEvent() {
  return dispatchQueue_->sync([&] {
    if (!c_.privacyManager->shouldAllowEventsReporting()) {
      info("VisibilityChange event will not be sent, due to data collection level being lower "
           "than performance");
      return false;
    }
    if (!currentContext_ || !contextStartedAt_) {
      info("Could not generate visibility event due to missing context information");
      return false;
    }
    if (!isDurationValid(currentName(), *contextStartedAt_)) {
      info("Could not generate visibility event due to invalid duration");
      return false;
    }
    c_.eventScheduler->scheduleEvent(makeEvent<VisibilityChangeEvent>(
        VisibilityChangeEvent::State::background, currentContext_->detectedViewName(),
        currentContext_->viewName(), currentContext_->viewSequence()));
    return true;
  });
}

void ViewContextService::onToBackground() {
  if (!c_.shouldAutoInstrumentViewContext) return;
  const auto context = getCurrentContext();
  // Taken before the stop, which clears the view, so even a view dropped as too short comes back
  // in the foreground. With no view, an empty entry is stored; the start from it finds no name and
  // begins nothing.
  storedViewContext_ = context ? StoredViewContext{context->viewName(), context->detectedViewName(),
                                                   context->viewId()}
                               : StoredViewContext{};
  stopView(true);
}

void ViewContextService::onToForeground() {
  if (!c_.shouldAutoInstrumentViewContext || !storedViewContext_) return;
  // Taking the stored view out makes a second foreground call without a background in between do
  // nothing.
  const StoredViewContext stored = *std::exchange(storedViewContext_, std::nullopt);
  // The restored view keeps only the names: it gets a new id, the next sequence number and its own
  // history record, without the earlier cross-platform fields.
  startView(stored.viewName, stored.detectedViewName, std::nullopt, false);
}

}  // namespace qvx
