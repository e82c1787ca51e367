#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "agent/ios-core/Events/beacon_event.h"

namespace qvx {

class ConfigurationManageable;
class Gen3ConfigProvider;
class LoggerProtocol;
class TimelineProtocol;

// What the send pass needs to know of a stored event without reading its attributes again,
// taken from the attributes when the event is stored.
struct StoredEventTraits {
  // "start_time" in milliseconds; kNoStartTime when it is missing or not a number.
  std::int64_t startTime = kNoStartTime;
  // The event carries the mark of the enrichment pipeline.
  bool enriched = false;
  // The body carries the attributes written anew (a crash, ANR or exception event may be trimmed
  // to fit), not the stored text.
  bool rewritten = false;

  static constexpr std::int64_t kNoStartTime = std::numeric_limits<std::int64_t>::min();
  static StoredEventTraits of(const platform::ValueDict& attributes);
};

// A request body and the events in it; `trimmedEvents` were eligible but left for a later body.
// Built from stored rows (`PayloadRows`), the events carry their id, dispatch type, beacon URL and
// application id but no attributes, and `trimmedEvents` stays empty.
struct EventPayload {
  std::string data;
  std::vector<BeaconEvent> includedEvents;
  std::vector<BeaconEvent> trimmedEvents;
};

enum class EventBuilderError {
  conversionError,
  beaconSizeValidationError,
  noEventsInEnvelope,
  eventsMissingEnrichment,
};

using EventPayloadResult = std::variant<EventPayload, EventBuilderError>;

// Stored events handed to the body builder a few at a time, in the order the pass sends them,
// leaving out rows that could only be trimmed for size (those produce nothing but info lines, so
// a caller uses this only when info lines are not written).
class PayloadRows {
 public:
  struct Row {
    // With its attributes when `text` is not what the body carries; else without them.
    BeaconEvent event;
    // The stored JSON text: the writer's own form of the attributes, sent as it is unless the
    // event is `rewritten`.
    std::string text;
    bool rewritten = false;
  };
  virtual ~PayloadRows() = default;
  // The highest dispatch type among the stored events; nothing when none is stored.
  virtual std::optional<DispatchType> beaconType() = 0;
  // The next rows of that type after those given so far that could enter a body with
  // `spaceLeft` bytes left (rewritten rows, rows over `maxEventSize`, and rows whose text and its
  // separating comma fit); empty at the end. The first call answers the first rows whatever their
  // size.
  virtual std::vector<Row> next(std::int64_t spaceLeft, std::int64_t maxEventSize) = 0;
  // Every stored event, read whole, in the same order.
  virtual std::vector<BeaconEvent> allEvents() = 0;
};

class EventBuilderProtocol {
 public:
  virtual ~EventBuilderProtocol() = default;
  // The body {"data":{"events":[...]},"data_version":1} of the events of the highest dispatch
  // type present, within the beacon and event size limits.
  virtual EventPayloadResult payload(const std::vector<BeaconEvent>& events) = 0;
  // The events not marked by the enrichment pipeline, in order.
  virtual std::vector<BeaconEvent> nonEnrichedEvents(const std::vector<BeaconEvent>& events) = 0;
  // The same body from stored rows whose unenriched events were removed before; the same bytes
  // as payload() of those events. Only when info lines are not written (see PayloadRows).
  virtual EventPayloadResult payload(PayloadRows& rows) { return payload(rows.allEvents()); }
};

// Size limits of request bodies, read afresh from the stored configurations. KiB values are
// multiplied in 64 bits and saturate.
struct EventSizeLimits {
  static std::int64_t maxBeaconSizeBytes(const ConfigurationManageable& configuration,
                                         const Gen3ConfigProvider& gen3);
  static std::int64_t maxEventSizeBytes(const ConfigurationManageable& configuration,
                                        const Gen3ConfigProvider& gen3);
};

class EventBuilder final : public EventBuilderProtocol {
 public:
  EventBuilder(std::shared_ptr<ConfigurationManageable> configManager,
               std::shared_ptr<Gen3ConfigProvider> gen3ConfigProvider,
               std::shared_ptr<LoggerProtocol> logger);

  EventPayloadResult payload(const std::vector<BeaconEvent>& events) override;
  EventPayloadResult payload(PayloadRows& rows) override;
  std::vector<BeaconEvent> nonEnrichedEvents(const std::vector<BeaconEvent>& events) override;

  // "key: N bytes" of the ten largest entries, largest first.
  static std::string generateAttributeFieldSizeDescription(const platform::ValueDict& attributes);

  // The length of the envelope with no events.
  static constexpr std::int64_t kEmptyEnvelopeBytes = 39;

 private:
  struct Validated;
  Validated validate(const std::vector<BeaconEvent>& events, std::int64_t maxBeaconSize,
                     std::int64_t maxEventSize);
  // Adds one eligible event to the body when it fits; `storedText` is its attributes' JSON text
  // when the body carries that unchanged. An `owned` event (the same as `event`) is moved into
  // the included or trimmed list instead of copied.
  void consider(const BeaconEvent& event, const std::string* storedText, bool isFirstEvent,
                std::int64_t maxBeaconSize, std::int64_t maxEventSize, std::int64_t& spaceLeft,
                Validated& result, BeaconEvent* owned = nullptr);
  EventPayloadResult finish(Validated validated, std::int64_t maxBeaconSize);
  std::pair<platform::ValueDict, std::string> trimCrashEventToFit(
      const platform::ValueDict& attributes, std::string json, std::int64_t spaceLeftInBytes,
      bool isFirstEvent);
  bool trimLineOffsets(platform::ValueDict& attributes, std::int64_t numberOfBytes);

  std::shared_ptr<ConfigurationManageable> configManager_;
  std::shared_ptr<Gen3ConfigProvider> gen3_;
  std::shared_ptr<LoggerProtocol> logger_;
};

// Separates stored events too old to send: "start_time" more than 540 s before the agent time.
struct EventSanitizer {
  static std::pair<std::vector<BeaconEvent>, std::vector<BeaconEvent>> filterOldEvents(
      const std::vector<BeaconEvent>& events, const TimelineProtocol& timeline,
      LoggerProtocol* logger);
  // The smallest "start_time" (milliseconds) that filterOldEvents keeps at the timeline's present:
  // an event is outdated exactly when its StoredEventTraits::startTime is below it.
  static std::int64_t oldestKeptStartTime(const TimelineProtocol& timeline);
};

}  // namespace qvx
