#pragma once

#include <cstdint>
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

// A request body and the events in it; `trimmedEvents` were eligible but left for a later body.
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

class EventBuilderProtocol {
 public:
  virtual ~EventBuilderProtocol() = default;
  // The body {"data":{"events":[...]},"data_version":1} of the events of the highest dispatch
  // type present, within the beacon and event size limits.
  virtual EventPayloadResult payload(const std::vector<BeaconEvent>& events) = 0;
  // The events not marked by the enrichment pipeline, in order.
  virtual std::vector<BeaconEvent> nonEnrichedEvents(const std::vector<BeaconEvent>& events) = 0;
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
  std::vector<BeaconEvent> nonEnrichedEvents(const std::vector<BeaconEvent>& events) override;

  // "key: N bytes" of the ten largest entries, largest first.
  static std::string generateAttributeFieldSizeDescription(const platform::ValueDict& attributes);

  // The length of the envelope with no events.
  static constexpr std::int64_t kEmptyEnvelopeBytes = 39;

 private:
  struct Validated;
  Validated validate(const std::vector<BeaconEvent>& events, std::int64_t maxBeaconSize,
                     std::int64_t maxEventSize);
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
};

}  // namespace qvx
