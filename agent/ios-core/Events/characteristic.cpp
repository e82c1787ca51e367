/*
 * Maps the characteristic flags and event kinds to their text forms and looks the flags up in an
 * event's attributes. One key table serves these lookups, with the enum value as its index. The
 * walks over a dictionary rely on its key order, by which keys with the shared prefix stand side
 * by side.
 */
#include "agent/ios-core/Events/characteristic.h"

#include <algorithm>

namespace qvx {

const std::array<std::string_view, 18>& EventKeys::characteristics() {
  // Must keep the order of the Characteristic cases, since attributeKey() indexes by the case's
  // number: hasAnr is 1 and gives "characteristics.has_anr". A new case needs its key at the same
  // place and a larger array size.
  static const std::array<std::string_view, 18> keys = {
      "characteristics.has_error",
      "characteristics.has_anr",
      "characteristics.has_crash",
      "characteristics.has_exception",
      "characteristics.has_failed_request",
      "characteristics.has_request",
      "characteristics.has_navigation",
      "characteristics.has_view_summary",
      "characteristics.has_user_interaction",
      "characteristics.has_visibility_change",
      "characteristics.has_app_start",
      "characteristics.has_user_action",
      "characteristics.is_new_user",
      "characteristics.is_api_reported",
      "characteristics.has_event_properties",
      "characteristics.has_session_properties",
      "characteristics.is_self_monitoring",
      "characteristics.is_internal",
  };
  return keys;
}

bool EventKeys::isCharacteristic(std::string_view key) {
  // Turns other keys away before the search; "characteristics.other" passes here and then matches
  // nothing in the table.
  if (!key.starts_with("characteristics.")) return false;
  const auto& keys = characteristics();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::string_view attributeKey(Characteristic characteristic) {
  return EventKeys::characteristics()[static_cast<std::size_t>(characteristic)];
}

bool has(const platform::ValueDict& attributes, Characteristic characteristic) {
  const auto found = attributes.find(attributeKey(characteristic));
  return found != attributes.end() && found->second.asBool() == true;
}

bool hasOneOf(const platform::ValueDict& attributes,
              std::span<const Characteristic> characteristics) {
  // One walk over the characteristic keys, which stand together in key order.
  constexpr std::string_view kPrefix = "characteristics.";
  for (auto it = attributes.lower_bound(kPrefix);
       it != attributes.end() && it->first.starts_with(kPrefix); ++it) {
    // Flags that are not set are skipped before the key comparisons. An empty list of asked flags
    // gives false.
    if (it->second.asBool() != true) continue;
    if (std::any_of(characteristics.begin(), characteristics.end(),
                    [&](Characteristic c) { return attributeKey(c) == it->first; })) {
      return true;
    }
  }
  return false;
}

platform::ValueDict characteristicsOf(const platform::ValueDict& attributes) {
  platform::ValueDict out;
  for (auto it = attributes.lower_bound(std::string_view("characteristics."));
       it != attributes.end() && it->first.starts_with("characteristics."); ++it) {
    // Unknown keys under the prefix are left out, while known ones are copied whatever their
    // value, false included. They come in key order, so the end is the right hint.
    if (EventKeys::isCharacteristic(it->first)) out.emplace_hint(out.end(), *it);
  }
  return out;
}

std::string_view protocolValue(EventKind kind) {
  return kind == EventKind::biz ? "BIZ_EVENT" : "RUM_EVENT";
}

std::optional<EventKind> EventKinds::fromProtocolValue(const std::optional<std::string>& text) {
  // An absent text equals neither literal and so falls through to nothing.
  if (text == "BIZ_EVENT") return EventKind::biz;
  if (text == "RUM_EVENT") return EventKind::rum;
  return std::nullopt;
}

}  // namespace qvx
