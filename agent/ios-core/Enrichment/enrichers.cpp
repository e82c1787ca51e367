/*
 * Fills groups of attributes into an event's dictionary in place, each enricher drawing on its own
 * providers. The app, device and OS enrichers go through keep(), so a value already in the
 * dictionary wins over theirs. The start-time and source-view enrichers also read what is there,
 * such as duration, start_time and view.instance_id, so they have to run after whatever supplies
 * those entries. A fact that is absent generally leaves its key out rather than storing an empty
 * value.
 */
#include "agent/ios-core/Enrichment/enrichers.h"

#include "agent/ios-core/DeviceState/network_protocol_manager.h"
#include "agent/ios-core/Events/attribute_set.h"
#include "agent/ios-core/PropertyManager/property_manager_simple_access_protocol.h"
#include "platform/foundation/values/value.h"

namespace qvx {
namespace {

// One search per key: the place found serves the insertion.
template <class T>
void keep(platform::ValueDict& attributes, std::string_view key, T&& value) {
  // lower_bound gives either the entry itself or the place where it belongs, so emplace_hint needs
  // no second search.
  const auto at = attributes.lower_bound(key);
  if (at != attributes.end() && at->first == key) return;
  attributes.emplace_hint(at, std::string(key), std::forward<T>(value));
}

// The providers answer a text of their own: it moves into the entry.
void keepAny(platform::ValueDict& attributes, std::string_view key,
             std::optional<std::string> value) {
  // An absent value adds no key.
  if (value) keep(attributes, key, std::move(*value));
}

constexpr auto set = &setAttribute;

const char* connectionText(NetworkConnectionType type) {
  switch (type) {
    case NetworkConnectionType::cellular:
      return "cell";
    case NetworkConnectionType::wired:
      return "wired";
    case NetworkConnectionType::wifi:
      return "wifi";
    case NetworkConnectionType::unavailable:
      return "unavailable";
    case NetworkConnectionType::unknown:
      break;
  }
  // Placed after the switch, so a value outside the enumerators also gives "unknown".
  return "unknown";
}

}  // namespace

std::int64_t agentTimeMillis(const TimelineProtocol& timeline) {
  // Seconds become milliseconds and the fraction is cut off, not rounded: 12.3456 s gives 12345.
  return static_cast<std::int64_t>(timeline.agentTime().timeIntervalSince1970() * 1000.0);
}

void AppEnricher::enrich(platform::ValueDict& attributes) {
  keepAny(attributes, "app.version", dataProvider_->appVersion());
  keepAny(attributes, "app.short_version", dataProvider_->appShortVersion());
  keepAny(attributes, "app.bundle", dataProvider_->appBundle());
}

void DeviceEnricher::enrich(platform::ValueDict& attributes) {
  const std::int64_t width = dynamicDataProvider_->screenWidth();
  const std::int64_t height = dynamicDataProvider_->screenHeight();
  // Width and height are written together or not at all; a zero or negative side means there is no
  // usable size.
  if (width > 0 && height > 0) {
    keep(attributes, "device.screen.width", width);
    keep(attributes, "device.screen.height", height);
  }
  keep(attributes, "device.manufacturer", basicDataProvider_->deviceManufacturer());
  keepAny(attributes, "device.model.identifier", basicDataProvider_->deviceModelIdentifier());
  keep(attributes, "device.is_rooted", basicDataProvider_->isDeviceRooted());
  keepAny(attributes, "device.orientation", dynamicDataProvider_->deviceOrientation());
  // No source of battery levels in this build; a level counts from 1 (truncated) on.
  if (const auto battery = dynamicDataProvider_->deviceBatteryLevel();
      battery && static_cast<std::int64_t>(*battery) >= 1) {
    // The truncation above serves the test only; the level is stored as the provider gave it.
    keep(attributes, "device.battery.level", *battery);
  }
}

void GeolocationEnricher::enrich(platform::ValueDict& attributes) {
  // Asked first, so that the location is not even read when privacy settings forbid it.
  if (!dataPrivacyManager_->shouldEnrichGeolocation()) return;
  const auto location = geolocationProvider_->location();
  if (!location) return;
  const auto coordinate = location->coordinate();
  set(attributes, "geo.location.latitude", coordinate.latitude);
  set(attributes, "geo.location.longitude", coordinate.longitude);
}

void NetworkEnricher::enrich(platform::ValueDict& attributes) {
  set(attributes, "network.connection.type",
      connectionText(networkManager_->networkConnectionType()));
}

void OSEnricher::enrich(platform::ValueDict& attributes) {
  keep(attributes, "os.name", dataProvider_->operatingSystemName());
  keep(attributes, "os.version", dataProvider_->operatingSystemVersion());
}

void RUMInternalEnricher::enrich(platform::ValueDict& attributes) {
  const auto session = sessionConfigStore_->getSessionConfig();
  set(attributes, "qv.rum.schema_version", "1.0.0");
  set(attributes, "qv.rum.instrumentation.id", propertyManager_->applicationId());
  set(attributes, "qv.rum.agent.version", dataProvider_->agentVersion());
  set(attributes, "qv.rum.agent.type", "ios");
  // Without a session the four general entries above still stand, and only the instance and
  // session ids are left out.
  if (!session) return;
  const std::uint64_t visitorId = session->visitorId();
  const std::uint64_t sessionId = session->sessionId();
  const std::int64_t sequence = session->sessionSequence();
  // Held until both texts have been written, since they are read from the shared cache that
  // another thread could replace.
  const std::lock_guard lock(sessionTextsLock_);
  // The texts are rebuilt only when one of the three numbers changes, which spares the formatting
  // on each event of the same session.
  if (!sessionTexts_ || sessionTexts_->visitorId != visitorId ||
      sessionTexts_->sessionId != sessionId || sessionTexts_->sessionSequence != sequence) {
    std::string instanceId = std::to_string(visitorId);
    // Visitor 42, session 7 and sequence 3 give the instance id "42" and the sid "42_7-3".
    std::string sid = instanceId + "_" + std::to_string(sessionId) + "-" + std::to_string(sequence);
    sessionTexts_ = SessionTexts{visitorId, sessionId, sequence, std::move(instanceId),
                                 std::move(sid)};
  }
  set(attributes, "qv.rum.instance.id", sessionTexts_->instanceId);
  set(attributes, "qv.rum.sid", sessionTexts_->sid);
}

// Works the start out backwards for an event that only knows how long it took. With an agent time
// of 5000.5 ms and a duration of 200, start_time becomes 4800.5. An existing start_time is kept,
// and a missing, unreadable or non-positive duration adds nothing.
void StartTimeEnricher::enrich(platform::ValueDict& attributes) {
  if (attributes.contains("start_time")) return;
  const auto found = attributes.find("duration");
  if (found == attributes.end()) return;
  const auto duration = platform::int64Value(found->second);
  if (!duration || *duration < 1) return;
  // The agent time in milliseconds less the integer duration, as a real.
  set(attributes, "start_time",
      timeline_->agentTime().timeIntervalSince1970() * 1000.0 - static_cast<double>(*duration));
}

// Names the view that was showing when the event began, unless that is the event's own view.
void SourceViewEnricher::enrich(platform::ValueDict& attributes) {
  // A source view that is already recorded is left untouched, together with its name.
  if (attributes.contains("view.source.instance_id")) return;
  if (const auto state = attributes.find("visibility.state");
      state != attributes.end() && state->second.stringPtr() &&
      *state->second.stringPtr() == "background") {
    // An event in the background gets no source view.
    return;
  }
  std::int64_t time = 0;
  const auto start = attributes.find("start_time");
  if (start != attributes.end() && start->second.isInteger() && start->second.asInt64()) {
    time = *start->second.asInt64();
  } else {
    // Used when start_time is missing or not held as an integer, so the view is then looked up for
    // the present moment.
    time = agentTimeMillis(*timeline_);
  }
  const auto record = viewContext_->viewAt(time);
  // There may be no record for that time, or a record without a view.
  if (!record || !record->context) return;
  const ViewContext::Context& view = *record->context;
  if (const auto current = attributes.find("view.instance_id");
      current != attributes.end() && current->second.stringPtr() &&
      *current->second.stringPtr() == view.viewId()) {
    // The view found is the one the event already belongs to, and a view is not its own source.
    return;
  }
  // An explicit name takes precedence over a detected one. With neither, the instance id below is
  // still written.
  if (view.viewName()) {
    set(attributes, "view.source.name", *view.viewName());
  } else if (view.detectedViewName()) {
    set(attributes, "view.source.detected_name", *view.detectedViewName());
  }
  set(attributes, "view.source.instance_id", view.viewId());
}

}  // namespace qvx
