/*
 * Packs enriched events into one JSON body that stays within the configured byte limits, and
 * returns it with the events it holds and those left out. Both payload() overloads read the
 * limits, pass events one at a time to consider(), which keeps the running count of free bytes,
 * and let finish() close the envelope. Crash, ANR and exception events are cut down to the space
 * left instead of being held to the single-event limit. The rest derives facts from an event's
 * attributes for storage and separates events that are too old by their start time.
 */
#include "agent/ios-core/Enrichment/event_builder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Configuration/beacon_response_v3.h"
#include "agent/ios-core/Configuration/beacon_response_v4.h"
#include "agent/ios-core/Configuration/configuration_protocols.h"
#include "agent/ios-core/Contracts/line_number_mapping_cache.h"
#include "agent/ios-core/Events/characteristic.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/Events/event_road_limits.h"
#include "agent/ios-core/Timeline/timeline_protocol.h"
#include "platform/foundation/values/json_serialization.h"

namespace qvx {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr const char* kSchemaVersion = "qv.rum.schema_version";
constexpr const char* kStackTrace = "exception.stack_trace";
constexpr const char* kLineOffsets = "exception.line_offsets";
// Used in two places that must agree: consider() frees these events from the single-event limit
// and may shorten them, and StoredEventTraits::of marks them as rewritten. consider() never
// shortens an event that comes with its stored text.
constexpr std::array<Characteristic, 3> kErrorCharacteristics = {
    Characteristic::hasAnr, Characteristic::hasCrash, Characteristic::hasException};

// 150 KiB gives 153600. A product beyond 64 bits saturates by the sign of the input, so a huge
// configured limit acts as "no limit" instead of wrapping to a negative number.
std::int64_t kibToBytes(std::int64_t kib) {
  std::int64_t bytes;
  if (__builtin_mul_overflow(kib, std::int64_t{1024}, &bytes)) {
    return kib < 0 ? std::numeric_limits<std::int64_t>::min() : kInt64Max;
  }
  return bytes;
}

// Counts the comma that separates an event from the one before it: {"a":1} costs 7 bytes as the
// first event and 8 later.
std::int64_t sizeOf(const std::string& json, bool isFirstEvent) {
  return static_cast<std::int64_t>(json.size()) + (isFirstEvent ? 0 : 1);
}

// For the log: the event's row id and its attribute keys, never their values.
std::string describe(const BeaconEvent& event) {
  return "{id: " + (event.id() ? std::to_string(*event.id()) : std::string("nil")) +
         ", attributes: " + EventJson::keyList(event.attributes()) + "}";
}

}  // namespace

// The working state of one body. body and included grow together: each event in the list has its
// text in the body, in the same order.
struct EventBuilder::Validated {
  // The body so far: the envelope's opening, then each included event's text, comma-separated.
  std::string body = R"({"data":{"events":[)";
  std::vector<BeaconEvent> included;
  std::vector<BeaconEvent> trimmed;
};

// With gen3 enabled the app configuration wins over the environment configuration, and the
// built-in limit applies when neither is there. The two are never combined, so an app
// configuration hides the environment's value even if that is smaller.
std::int64_t EventSizeLimits::maxBeaconSizeBytes(const ConfigurationManageable& configuration,
                                                 const Gen3ConfigProvider& gen3) {
  if (gen3.gen3Enabled()) {
    std::int64_t kib = kEventRoadLimits.beaconSizeKib;
    if (const auto v4 = configuration.readConfigV4()) {
      if (v4->appConfig) {
        kib = v4->appConfig->maxBeaconSizeKib;
      } else if (v4->environmentConfig) {
        kib = v4->environmentConfig->maxBeaconSizeKib;
      }
    }
    return kibToBytes(kib);
  }
  std::int64_t kb = kEventRoadLimits.classicBeaconSizeKb;
  if (const auto v3 = configuration.readConfigV3(); v3 && v3->zazozaVozivConfig) {
    kb = v3->zazozaVozivConfig->maxBeaconSizeKb;
  }
  return kibToBytes(kb);
}

std::int64_t EventSizeLimits::maxEventSizeBytes(const ConfigurationManageable& configuration,
                                                const Gen3ConfigProvider& gen3) {
  // Without gen3 there is no limit for a single event: no size can exceed the largest integer, so
  // only the beacon limit counts.
  if (!gen3.gen3Enabled()) return kInt64Max;
  std::int64_t kib = kEventRoadLimits.eventSizeKib;
  if (const auto v4 = configuration.readConfigV4()) {
    if (v4->appConfig) {
      kib = v4->appConfig->maxEventSizeKib;
    } else if (v4->environmentConfig) {
      kib = v4->environmentConfig->maxEventSizeKib;
    }
  }
  return kibToBytes(kib);
}

EventBuilder::EventBuilder(std::shared_ptr<ConfigurationManageable> configManager,
                           std::shared_ptr<Gen3ConfigProvider> gen3ConfigProvider,
                           std::shared_ptr<LoggerProtocol> logger)
    : configManager_(std::move(configManager)),
      gen3_(std::move(gen3ConfigProvider)),
      logger_(std::move(logger)) {}

// Returns copies of the events that would make payload() refuse the whole list. An event counts as
// enriched once the schema version key exists, whatever its value.
std::vector<BeaconEvent> EventBuilder::nonEnrichedEvents(const std::vector<BeaconEvent>& events) {
  std::vector<BeaconEvent> result;
  for (const BeaconEvent& event : events) {
    if (!event.attributes().contains(kSchemaVersion)) result.push_back(event);
  }
  return result;
}

// One event without enrichment refuses the entire list, before any text is made. The limits are
// read once and passed down, so a configuration change midway can't mix two sets of limits in one
// body.
EventPayloadResult EventBuilder::payload(const std::vector<BeaconEvent>& events) {
  for (const BeaconEvent& event : events) {
    if (!event.attributes().contains(kSchemaVersion)) {
      logger_->warning(LogCategory::general, __FILE__, __LINE__,
                       "Tried to send events that were not enriched");
      return EventBuilderError::eventsMissingEnrichment;
    }
  }
  const std::int64_t maxBeaconSize = EventSizeLimits::maxBeaconSizeBytes(*configManager_, *gen3_);
  const std::int64_t maxEventSize = EventSizeLimits::maxEventSizeBytes(*configManager_, *gen3_);
  return finish(validate(events, maxBeaconSize, maxEventSize), maxBeaconSize);
}

// Pulls rows in batches instead of taking a finished list. Unlike the other overload it neither
// checks for enrichment nor sorts by dispatch type, so the rows must arrive already selected.
EventPayloadResult EventBuilder::payload(PayloadRows& rows) {
  const std::int64_t maxBeaconSize = EventSizeLimits::maxBeaconSizeBytes(*configManager_, *gen3_);
  const std::int64_t maxEventSize = EventSizeLimits::maxEventSizeBytes(*configManager_, *gen3_);
  Validated validated;
  // The envelope is paid for up front, so spaceLeft covers events and their commas only. Its
  // opening and closing texts come to 19 + 20 = 39 bytes. A beacon limit below the envelope size
  // makes the value negative, and then no event fits.
  std::int64_t spaceLeft = maxBeaconSize - kEmptyEnvelopeBytes;
  bool isFirstEvent = true;
  // Without a beacon type nothing is read and finish() reports noEventsInEnvelope. The clamp below
  // turns a negative limit into 0, which would otherwise become an enormous unsigned size, and
  // caps the reservation when the limit is very large.
  if (rows.beaconType()) {
    // A backlog fills the body to its limit: room for it at once, not a copy per doubling.
    validated.body.reserve(static_cast<std::size_t>(
        std::clamp<std::int64_t>(maxBeaconSize, 0, kEventRoadLimits.bodyReservedBytes)));
    // The source is told the space left before every batch; an empty batch ends the loop.
    for (auto batch = rows.next(spaceLeft, maxEventSize); !batch.empty();
         batch = rows.next(spaceLeft, maxEventSize)) {
      for (PayloadRows::Row& row : batch) {
        // A rewritten row passes no text, so its attributes are serialised again and can be
        // shortened. The last argument hands over the event, so row.event may be moved from after
        // this call.
        consider(row.event, row.rewritten ? nullptr : &row.text, isFirstEvent, maxBeaconSize,
                 maxEventSize, spaceLeft, validated, &row.event);
        // Follows position, not success: if the first row is left out, the next one is still
        // charged for a comma that isn't written. The count can thus be a byte too high, never too
        // low.
        isFirstEvent = false;
      }
    }
  }
  return finish(std::move(validated), maxBeaconSize);
}

EventPayloadResult EventBuilder::finish(Validated validated, std::int64_t maxBeaconSize) {
  if (validated.included.empty()) {
    logger_->warning(LogCategory::general, __FILE__, __LINE__,
                     "event validation failed, no events left in envelope");
    return EventBuilderError::noEventsInEnvelope;
  }
  // The envelope is written from the texts already made for the size checks: the same bytes as
  // the writer gives for the whole envelope (keys in order: "data", then "data_version").
  std::string body = std::move(validated.body);
  body += R"(]},"data_version":1})";

  const auto size = static_cast<std::int64_t>(body.size());
  // Measures the real bytes of the finished body instead of relying on the running count, so a
  // mismatch between the envelope texts and the bytes set aside for them is caught here.
  if (size > maxBeaconSize) {
    logger_->severe(LogCategory::general, __FILE__, __LINE__,
                    "Beacon size is " + std::to_string(size) + " bytes, but limit is " +
                        std::to_string(maxBeaconSize) + " bytes");
    return EventBuilderError::beaconSizeValidationError;
  }
  logger_->info(LogCategory::general, __FILE__, __LINE__,
                "Final event body JSON: " + std::to_string(size) + " bytes");
  return EventPayload{std::move(body), std::move(validated.included),
                      std::move(validated.trimmed)};
}

// Finds the highest dispatch type in the list and admits only events of that type; the others go
// straight to trimmed. std::max compares the enum values, so their order in DispatchType is their
// priority.
EventBuilder::Validated EventBuilder::validate(const std::vector<BeaconEvent>& events,
                                               std::int64_t maxBeaconSize,
                                               std::int64_t maxEventSize) {
  Validated result;
  std::int64_t spaceLeft = maxBeaconSize - kEmptyEnvelopeBytes;

  DispatchType beaconType = DispatchType::normal;
  for (const BeaconEvent& event : events) beaconType = std::max(beaconType, event.dispatchType());
  // Points into the caller's vector, which doesn't change during this call, and so avoids copying
  // events that may yet be left out.
  std::vector<const BeaconEvent*> eligible;
  for (const BeaconEvent& event : events) {
    if (event.dispatchType() == beaconType) {
      eligible.push_back(&event);
    } else {
      if (logger_->wouldLog(LogLevel::info)) {
        logger_->info(LogCategory::general, __FILE__, __LINE__,
                      "excluding a lower priority event from the higher priority beacon: " +
                          describe(event) + " dispatch type: " +
                          std::string(dispatchTypeName(beaconType)) + ".");
      }
      result.trimmed.push_back(event);
    }
  }

  // The loop goes on after an event that doesn't fit, since a smaller one may still do so. With
  // 100 bytes free, events of 80, 30 and 20 bytes (commas counted) put the first and third in the
  // body and the second in trimmed.
  for (std::size_t index = 0; index < eligible.size(); ++index) {
    consider(*eligible[index], nullptr, index == 0, maxBeaconSize, maxEventSize, spaceLeft, result);
  }
  return result;
}

// Decides the fate of one event: included, trimmed, or in neither list when it can't be written as
// JSON. spaceLeft drops only when the event is included. If owned is set it is the same object as
// event, so nothing may read event once keep() has run.
void EventBuilder::consider(const BeaconEvent& event, const std::string* storedText,
                            bool isFirstEvent, std::int64_t maxBeaconSize,
                            std::int64_t maxEventSize, std::int64_t& spaceLeft,
                            Validated& result, BeaconEvent* owned) {
  // A stored text is the writer's form of the attributes (and the event no crash, ANR or
  // exception event): writing the parsed attributes again gives the same bytes. Its attributes
  // are parsed only for a line that names them.
  std::optional<BeaconEvent> parsed;
  const auto withAttributes = [&]() -> const BeaconEvent& {
    if (storedText == nullptr) return event;
    if (!parsed) {
      // Works on a copy, as event is const here. Stored text that can't be parsed gives an empty
      // dictionary, which affects only the log line.
      parsed = event;
      parsed->mutableAttributes() =
          EventJson::fromJson(*storedText, nullptr).value_or(platform::ValueDict());
    }
    return *parsed;
  };
  // The event goes into one list, last: moved when it is owned.
  const auto keep = [&](std::vector<BeaconEvent>& list) {
    if (owned != nullptr) {
      list.push_back(std::move(*owned));
    } else {
      list.push_back(event);
    }
  };
  // The stored text is read in place; only a text made here (or trimmed) is held.
  std::optional<std::string> made;
  const std::string* text = storedText;
  if (storedText == nullptr) {
    auto json = EventJson::toJson(event.attributes(), logger_.get());
    if (!json) {
      logger_->severe(LogCategory::general, __FILE__, __LINE__,
                      "couldn't convert attributes to json for: " + describe(event) +
                          ", discarding...");
      // The event is in neither list, so the result gives the caller no sign of it beyond the log
      // entry.
      return;
    }
    made = std::move(json);
    text = &*made;
  }
  // Tested before the single-event limit, which is how these events escape it; only the space left
  // in the beacon binds them.
  if (storedText == nullptr && hasOneOf(event.attributes(), kErrorCharacteristics)) {
    logger_->info(LogCategory::general, __FILE__, __LINE__,
                  "Processing crash/ANR/exception event, ignoring standard event size limit.");
    // Only the text is taken from the result. The included list therefore holds the event with its
    // full attributes, even when the body carries a shortened form.
    std::string fitted =
        trimCrashEventToFit(event.attributes(), std::move(*made), spaceLeft, isFirstEvent).second;
    made = fitted.empty() ? std::nullopt : std::optional<std::string>(std::move(fitted));
    text = made ? &*made : nullptr;
  } else if (sizeOf(*text, isFirstEvent) > maxEventSize) {
    // Must come before keep(), which may move the event away while the log line still needs its
    // attributes.
    const BeaconEvent& described = withAttributes();
    logger_->severe(LogCategory::general, __FILE__, __LINE__,
                    "Event size " + std::to_string(sizeOf(*text, isFirstEvent)) +
                        " bytes exceeds maxEventSizeBytes limit " + std::to_string(maxEventSize) +
                        " bytes with top fields by size: [" +
                        generateAttributeFieldSizeDescription(described.attributes()) +
                        "] for event " + describe(described) + ", discarding...");
    keep(result.trimmed);
    return;
  }
  // No text means the event couldn't be made to fit. The largest integer as its size sends it to
  // the trimmed list by the ordinary comparison.
  const std::int64_t size = text ? sizeOf(*text, isFirstEvent) : kInt64Max;
  if (size <= spaceLeft) {
    spaceLeft -= size;
    // The body carries the (possibly trimmed) attributes; the list keeps the stored event.
    if (!result.included.empty()) result.body += ',';
    result.body += *text;
    // Comes after the comma test above, which looks at whether the list is still empty; adding the
    // event earlier would put a comma before the first one.
    keep(result.included);
    return;
  }
  // Checked first because describing a stored event means parsing its text, wasted work if the
  // line isn't logged.
  if (logger_->wouldLog(LogLevel::info)) {
    const BeaconEvent& described = withAttributes();
    logger_->info(LogCategory::general, __FILE__, __LINE__,
                  "Trimming number of events due to the beacon size limit: " +
                      describe(described) + ", will attempt to send in another beacon");
    logger_->info(LogCategory::general, __FILE__, __LINE__,
                  "Event size " + std::to_string(size) + " bytes, space left " +
                      std::to_string(spaceLeft) + " bytes, limit " +
                      std::to_string(maxBeaconSize) + " bytes");
  }
  keep(result.trimmed);
}

// The attributes to send and their JSON text; an empty text when they cannot fit.
std::pair<platform::ValueDict, std::string> EventBuilder::trimCrashEventToFit(
    const platform::ValueDict& attributes, std::string json, std::int64_t spaceLeftInBytes,
    bool isFirstEvent) {
  // Measures the event without line offsets first, to learn which part has to give way. With 1000
  // bytes free and 1300 in full, a size of 900 without offsets means cutting the offsets by 300. A
  // size of 1100 without them means dropping the offsets and cutting the stack trace by 100.
  platform::ValueDict copy = attributes;
  copy.erase(kLineOffsets);
  auto copyJson = EventJson::toJson(copy, logger_.get());
  if (!copyJson) return {attributes, std::string()};
  const std::int64_t copySize = sizeOf(*copyJson, isFirstEvent);

  if (copySize <= spaceLeftInBytes) {
    const std::int64_t fullSize = sizeOf(json, isFirstEvent);
    if (fullSize <= spaceLeftInBytes) return {attributes, std::move(json)};
    platform::ValueDict full = attributes;
    // False means there is no offsets string to shorten, so the empty text reports that the event
    // can't fit.
    if (!trimLineOffsets(full, fullSize - spaceLeftInBytes)) return {attributes, std::string()};
    auto trimmedJson = EventJson::toJson(full, logger_.get());
    return {std::move(full), trimmedJson ? std::move(*trimmedJson) : std::string()};
  }

  const std::int64_t excess = copySize - spaceLeftInBytes;
  const auto found = copy.find(kStackTrace);
  // Nothing is left to cut, so the text goes back still too large; the size comparison in
  // consider() then puts the event in trimmed.
  if (found == copy.end() || found->second.stringPtr() == nullptr) {
    return {std::move(copy), std::move(*copyJson)};
  }
  // The excess is counted in JSON bytes but cut from the raw trace. A newline takes two bytes in
  // JSON and one here, so the cut can free more than was asked. The reference points into the
  // value replaced next and must not be read after that.
  const std::string& trace = *found->second.stringPtr();
  found->second = EventJson::sanitized(
      trace, static_cast<std::int64_t>(trace.size()) - excess, logger_.get());
  auto trimmedJson = EventJson::toJson(copy, logger_.get());
  if (!trimmedJson) return {std::move(copy), std::string()};
  logger_->info(LogCategory::crash, __FILE__, __LINE__,
                "Trimmed stack trace by " + std::to_string(excess) +
                    " bytes, discarded lineOffsets. New size: " +
                    std::to_string(sizeOf(*trimmedJson, isFirstEvent)) + " bytes");
  return {std::move(copy), std::move(*trimmedJson)};
}

// Shortens or removes the offsets to save numberOfBytes. False means there was no string to work
// on; true doesn't promise that the event now fits, so the caller serialises it again and
// consider() compares the size.
bool EventBuilder::trimLineOffsets(platform::ValueDict& attributes, std::int64_t numberOfBytes) {
  const auto found = attributes.find(kLineOffsets);
  if (found == attributes.end() || found->second.stringPtr() == nullptr) return false;
  // A copy, because the entry it comes from is erased or overwritten below.
  const std::string offsets = *found->second.stringPtr();
  const auto length = static_cast<std::int64_t>(offsets.size());
  const std::int64_t target = length - numberOfBytes;
  // Offsets of 200 bytes that must lose 150 get a target of 50; if they must lose 200 or more,
  // nothing would remain and the key goes.
  if (target < 1) {
    attributes.erase(found);
    logger_->info(LogCategory::crash, __FILE__, __LINE__,
                  "Removed lineOffsets - no space available (needed to trim " +
                      std::to_string(numberOfBytes) + " bytes from " + std::to_string(length) +
                      " bytes)");
    return true;
  }
  // An empty result means the text couldn't be read as a mapping, so it is cut as a plain string
  // instead. Otherwise whole mappings are dropped, and the key goes if none fits.
  const auto result = LineOffsetsTrimmer::trimMapping(offsets, target);
  if (!result) {
    found->second = EventJson::sanitized(offsets, target, logger_.get());
    logger_->warning(LogCategory::crash, __FILE__, __LINE__,
                     "LineOffsets JSON parsing failed, falling back to string truncation");
    return true;
  }
  switch (result->kind) {
    case LineOffsetsTrimmer::Result::Case::fitsAsIs:
      logger_->info(LogCategory::crash, __FILE__, __LINE__,
                    "LineOffset mapping fits as-is, no changes needed");
      break;
    case LineOffsetsTrimmer::Result::Case::noMappingFits:
      attributes.erase(found);
      logger_->info(LogCategory::crash, __FILE__, __LINE__,
                    "Removed lineOffsets - couldn't fit any mappings within " +
                        std::to_string(target) + " bytes");
      break;
    case LineOffsetsTrimmer::Result::Case::trimmed:
      found->second = result->text;
      logger_->info(LogCategory::crash, __FILE__, __LINE__,
                    "Trimmed lineOffsets from " + std::to_string(length) + " to " +
                        std::to_string(result->text.size()) + " bytes (mappings: " +
                        std::to_string(result->originalCount) + " -> " +
                        std::to_string(result->keptCount) + ")");
      break;
  }
  return true;
}

// Lists at most ten attributes, largest first, by key and size and without their values. Sizes are
// approximate: strings count their raw bytes, while other values count as a one-key JSON object,
// so true under "a" is {"a":true}, 10 bytes.
std::string EventBuilder::generateAttributeFieldSizeDescription(
    const platform::ValueDict& attributes) {
  std::vector<std::pair<std::string_view, std::size_t>> sizes;
  sizes.reserve(attributes.size());
  for (const auto& [key, value] : attributes) {
    std::size_t size;
    if (const std::string* text = value.stringPtr()) {
      size = text->size();
    } else if (auto json = platform::JSONSerialization::dataWithJSONObject(
                   platform::ValueDict{{key, value}})) {
      size = json.value().size();
    } else {
      size = value.description().size();
    }
    // The stored key is a view into attributes, so sizes must not outlive that dictionary.
    sizes.emplace_back(key, size);
  }
  // Stable, so attributes of equal size stay in dictionary order and the log line is repeatable.
  std::stable_sort(sizes.begin(), sizes.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string text;
  for (std::size_t i = 0; i < sizes.size() && i < 10; ++i) {
    if (i > 0) text += ", ";
    text += std::string(sizes[i].first) + ": " + std::to_string(sizes[i].second) + " bytes";
  }
  return text;
}

StoredEventTraits StoredEventTraits::of(const platform::ValueDict& attributes) {
  StoredEventTraits traits;
  const auto found = attributes.find("start_time");
  if (found != attributes.end()) {
    // A start_time that can't be read as an integer is stored as kNoStartTime, the same as having
    // none to compare.
    traits.startTime = platform::int64Value(found->second).value_or(kNoStartTime);
  }
  traits.enriched = attributes.contains(kSchemaVersion);
  traits.rewritten = hasOneOf(attributes, kErrorCharacteristics);
  return traits;
}

// Gives the smallest start_time in milliseconds that filterOldEvents would keep, so stored events
// can be selected by a plain integer comparison. At an agent time of 1000 s the threshold is 460 s
// and the result 460000. The 540 seconds must stay equal in both methods.
std::int64_t EventSanitizer::oldestKeptStartTime(const TimelineProtocol& timeline) {
  const double threshold = timeline.agentTime().timeIntervalSince1970() - 540;
  // The comparison of filterOldEvents, start / 1000.0 >= threshold, is monotonic in the start:
  // step from an estimate to the first start it keeps.
  const auto kept = [threshold](std::int64_t start) {
    return static_cast<double>(start) / 1000.0 >= threshold;
  };
  // Written as negated comparisons so that NaN, which fails every comparison, returns here instead
  // of reaching the cast. The two bounds also keep the cast and the steps below inside the 64-bit
  // range.
  if (!(threshold * 1000.0 > -9.2e18)) return StoredEventTraits::kNoStartTime + 1;
  if (!(threshold * 1000.0 < 9.2e18)) return kInt64Max;
  // Rounding in the multiplication can leave this estimate slightly off. The first loop walks down
  // while the earlier start would still be kept, the second walks up until one is.
  auto start = static_cast<std::int64_t>(std::ceil(threshold * 1000.0));
  while (kept(start - 1)) --start;
  while (!kept(start)) ++start;
  return start;
}

// Splits the events into those recent enough (first) and the rest (second), each in the original
// order. The logger may be null.
std::pair<std::vector<BeaconEvent>, std::vector<BeaconEvent>> EventSanitizer::filterOldEvents(
    const std::vector<BeaconEvent>& events, const TimelineProtocol& timeline,
    LoggerProtocol* logger) {
  std::pair<std::vector<BeaconEvent>, std::vector<BeaconEvent>> result;
  if (events.empty()) return result;
  const double threshold = timeline.agentTime().timeIntervalSince1970() - 540;
  for (const BeaconEvent& event : events) {
    const auto found = event.attributes().find("start_time");
    const auto startTime =
        found == event.attributes().end() ? std::nullopt : platform::int64Value(found->second);
    // Without a usable start the age is unknown, so the event joins the old ones.
    if (!startTime) {
      if (logger) {
        logger->warning(LogCategory::dbManager, __FILE__, __LINE__,
                        "Event " + std::to_string(event.id().value_or(-1)) +
                            " has no valid startTime date set.");
      }
      result.second.push_back(event);
    } else if (static_cast<double>(*startTime) / 1000.0 >= threshold) {
      // The limit itself is kept: with a threshold of 460 s, a start of 460000 stays and 459999
      // doesn't.
      result.first.push_back(event);
    } else {
      result.second.push_back(event);
    }
  }
  return result;
}

}  // namespace qvx
