/*
 * Turns a finished gesture path into a GestureEvent and hands it over for sending. buildEvent
 * fills in duration, pixel positions and classified intention from the tracker. emit is a separate
 * step that reads the configuration when it is called, so an event can be built first and held
 * until its sequence is decided.
 */
#include "agent/ios-core/UserInteractions/ui_gestures_manager.h"

#include <tuple>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/communication_manager_protocol.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Contracts/make_event.h"
#include "agent/ios-core/Events/int_value_converter.h"

namespace qvx {
namespace {

// A value for which the converter gives no integer becomes 0.
std::int64_t truncated(double value) { return IntValueConverter::int64Value(value).value_or(0); }

// Intervals are in seconds, so they are scaled before conversion: from 10.0 s to 10.25 s gives
// 250.
std::int64_t millisecondsBetween(const platform::Date& from, const platform::Date& to) {
  return truncated(to.timeIntervalSinceDate(from) * 1000);
}

}  // namespace

UIGesturesManager::UIGesturesManager(
    std::shared_ptr<CommunicationManagerProtocol> communicationManager,
    std::shared_ptr<Gen3ConfigProvider> configManager,
    std::shared_ptr<ScreenProviderProtocol> screenProvider,
    std::shared_ptr<GestureIntentionClassifying> classifier, std::shared_ptr<LoggerProtocol> logger)
    : communicationManager_(std::move(communicationManager)),
      configManager_(std::move(configManager)),
      screenProvider_(std::move(screenProvider)),
      classifier_(std::move(classifier)),
      logger_(std::move(logger)) {}

std::shared_ptr<GestureEvent> UIGesturesManager::buildEvent(const GestureTracker& tracker) {
  auto event = makeEvent<GestureEvent>();
  // Without samples there is no last timestamp to measure to, and back() on an empty vector is
  // undefined. The caller still gets an event, with the fields as makeEvent left them.
  if (tracker.samples.empty()) return event;
  event->duration = millisecondsBetween(tracker.startTime, tracker.samples.back().timestamp);
  event->positions = buildPositions(tracker);
  GestureIntentionClassifying::Input input;
  input.sampleCount = static_cast<std::int64_t>(tracker.samples.size());
  input.totalPathLength = tracker.totalPathLength;
  input.startPosition = tracker.startPosition;
  input.lastPosition = tracker.lastPosition;
  input.positiveXTravel = tracker.positiveXTravel;
  input.negativeXTravel = tracker.negativeXTravel;
  input.positiveYTravel = tracker.positiveYTravel;
  input.negativeYTravel = tracker.negativeYTravel;
  std::tie(event->intention, event->intentionScore) = classifier_->classify(input);
  return event;
}

// Returns one entry more than there are samples: the start position at time 0, then each sample
// with its offset from startTime. At scale 3 a sample at (10, 20) becomes (30, 60). Only the last
// sample carries the true flag; the other entries leave it unset.
std::vector<GestureEvent::Position> UIGesturesManager::buildPositions(const GestureTracker& tracker) {
  // Without a screen provider the scale is 0, which puts each position at (0, 0).
  const double scale = screenProvider_ ? screenProvider_->scale() : 0;
  std::vector<GestureEvent::Position> positions;
  positions.reserve(tracker.samples.size() + 1);
  positions.push_back({truncated(tracker.startPosition.x * scale),
                       truncated(tracker.startPosition.y * scale), tracker.pointerId, 0,
                       std::nullopt});
  for (std::size_t i = 0; i < tracker.samples.size(); ++i) {
    const auto& sample = tracker.samples[i];
    positions.push_back({truncated(sample.position.x * scale), truncated(sample.position.y * scale),
                         tracker.pointerId, millisecondsBetween(tracker.startTime, sample.timestamp),
                         i + 1 == tracker.samples.size() ? std::optional<bool>(true) : std::nullopt});
  }
  return positions;
}

void UIGesturesManager::emit(std::shared_ptr<GestureEvent> event) {
  // A missing configuration counts as capture being disabled, and the event is dropped without a
  // log line.
  if (!event || !configManager_ || !configManager_->isGestureUserInteractionEnabled()) return;
  if (logger_) {
    logger_->info(LogCategory::communication, __FILE__, __LINE__,
                  "[Gesture] Emitting gesture event");
  }
  if (communicationManager_) communicationManager_->schedule(std::move(event));
}

}  // namespace qvx
