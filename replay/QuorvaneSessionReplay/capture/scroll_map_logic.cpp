/*
 * Turns the end of a scroll and the change of a map's region into events captured with only the
 * view concerned. The runtime class definitions bind delegate messages to the two logics, whose
 * track methods ask the shared helper for a session and the gate's consent, then start a partial
 * capture. Collaborators are set after creation, so instances should come from the make functions.
 */
#include "replay/QuorvaneSessionReplay/capture/scroll_map_logic.h"

#include <utility>

#include "platform/uikit/ui_scroll_views.h"
#include "replay/QuorvaneSessionReplay/capture/capture_flow.h"
#include "replay/QuorvaneSessionReplay/capture/trigger/replay_event_trigger_gate.h"
#include "replay/QuorvaneSessionReplay/screenshots/event_tracker.h"
#include "replay/QuorvaneSessionReplay/screenshots/view_inspection.h"
#include "replay/QuorvaneSessionReplay/vocabulary/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/event.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/ui_events.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace scroll_map_logic_impl {

// The partial capture of `view` that both logics take, without region or completion.
void capturePartOf(const GatedCaptureLogic& logic, const std::shared_ptr<Event>& event,
                   const std::shared_ptr<Session>& session,
                   const std::shared_ptr<platform::UIView>& view) {
  // Without a tracker the event is dropped; by then the gate has already been asked.
  if (logic.eventTracker()) {
    capturePartial(*logic.eventTracker(), event, session, view, std::nullopt, false, nullptr);
  }
}

// The current session when there is one and the gate lets `trigger` through.
std::shared_ptr<Session> gatedSession(const GatedCaptureLogic& logic, ReplayEventTrigger trigger) {
  const auto& source = logic.currentSessionDataSource();
  auto session = source ? source->currentSession() : nullptr;
  // The session is checked before the gate, so a trigger that arrives with no session is never
  // evaluated. A missing gate counts as a refusal.
  if (!session) return nullptr;
  const auto& gate = logic.replayEventTriggerGate();
  if (!gate || !gate->evaluate(trigger)) return nullptr;
  return session;
}

}  // namespace scroll_map_logic_impl

QVX_DEFINE_CLASS(ScrollLogic, "QuorvaneSessionReplay.ScrollLogic", platform::NSObject) {
  builder.protocol("UIScrollViewDelegate");
  // A flick sends this message with willDecelerate true, which is skipped, and is recorded once by
  // the deceleration handler below. A drag released at rest sends it with false and is recorded
  // here, since no deceleration follows.
  builder.method("scrollViewDidEndDragging:willDecelerate:",
                 [](ScrollLogic& self, const std::shared_ptr<platform::UIScrollView>& scrollView,
                    bool willDecelerate) {
                   // A decelerating view reports its end again when it stops.
                   if (willDecelerate || !scrollView) return;
                   self.trackScroll(scrollView, scrollView->contentOffset());
                 });
  builder.method("scrollViewDidEndDecelerating:",
                 [](ScrollLogic& self, const std::shared_ptr<platform::UIScrollView>& scrollView) {
                   if (!scrollView) return;
                   // The offset is read when the view has stopped, so the event holds the resting
                   // position and not the one at release.
                   self.trackScroll(scrollView, scrollView->contentOffset());
                 });
}

std::shared_ptr<ScrollLogic> ScrollLogic::make(
    std::shared_ptr<EventTracker> eventTracker,
    std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
    std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate) {
  // The object is created through the platform runtime with no arguments, so the collaborators
  // follow in a second step. Until then there is no session source, and tracking would record
  // nothing.
  auto logic = platform::create<ScrollLogic>();
  logic->setCollaborators(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate));
  return logic;
}

void ScrollLogic::trackScroll(const std::shared_ptr<platform::UIView>& scrollView,
                              platform::CGPoint offset) {
  const auto session =
      scroll_map_logic_impl::gatedSession(*this, ReplayEventTrigger::scroll);
  // The gate has been asked before the view is tested, so a call with a null view can still count
  // as an evaluation.
  if (!session || !scrollView) return;
  SRLogger::log(LogCategory::tracking, "Tracking scroll event in " + typeName(*scrollView),
                LogLevel::all);
  scroll_map_logic_impl::capturePartOf(
      *this, std::make_shared<ScrollEvent>(truncatedInt64(offset.x), truncatedInt64(offset.y)),
      session, scrollView);
}

QVX_DEFINE_CLASS(MapLogic, "QuorvaneSessionReplay.MapLogic", platform::NSObject) {
  builder.protocol("MKMapViewDelegate");
  // The animated flag is ignored, so animated and immediate region changes are recorded alike. A
  // null map view is passed on and turned away in trackRegionChange.
  builder.method("mapView:regionDidChangeAnimated:",
                 [](MapLogic& self, const std::shared_ptr<platform::UIView>& mapView, bool) {
                   self.trackRegionChange(mapView);
                 });
}

std::shared_ptr<MapLogic> MapLogic::make(
    std::shared_ptr<EventTracker> eventTracker,
    std::shared_ptr<CurrentSessionDataSource> currentSessionDataSource,
    std::shared_ptr<ReplayEventTriggerGating> replayEventTriggerGate) {
  auto logic = platform::create<MapLogic>();
  logic->setCollaborators(std::move(eventTracker), std::move(currentSessionDataSource),
                          std::move(replayEventTriggerGate));
  return logic;
}

void MapLogic::trackRegionChange(const std::shared_ptr<platform::UIView>& mapView) {
  const auto session =
      scroll_map_logic_impl::gatedSession(*this, ReplayEventTrigger::mapRegionChange);
  if (!session || !mapView) return;
  // The event carries only its type; the new region's coordinates are not stored, and the partial
  // capture is what shows the change.
  scroll_map_logic_impl::capturePartOf(*this, std::make_shared<Event>(TrackingEventType::map),
                                       session, mapView);
}

}  // namespace qvx::replay
