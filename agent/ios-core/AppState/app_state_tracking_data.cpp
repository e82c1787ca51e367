/*
 * Converts the app-state record to and from its JSON form, accepting a stored record as a whole or
 * not at all.
 */
#include "agent/ios-core/AppState/app_state_tracking_data.h"

namespace qvx {

platform::Value AppStateTrackingData::toJSON(const AppStateTrackingData& record) {
  platform::ValueDict json{{"wasExit", platform::Value(record.wasExit)},
                           {"osVersion", platform::Value(record.osVersion)},
                           {"wasInBackground", platform::Value(record.wasInBackground)}};
  if (record.appVersion) json.emplace("appVersion", platform::Value(*record.appVersion));
  return platform::Value(std::move(json));
}

std::optional<AppStateTrackingData> AppStateTrackingData::fromJSON(const platform::Value& json) {
  if (!json.isDict()) return std::nullopt;
  const auto wasExit = json["wasExit"].asBool();
  const auto osVersion = json["osVersion"].asString();
  const auto wasInBackground = json["wasInBackground"].asBool();
  if (!wasExit || !osVersion || !wasInBackground) return std::nullopt;
  AppStateTrackingData record;
  // A missing or null version reads as absent, which matches toJSON() leaving the key out. A value
  // of another kind, such as a number, rejects the whole record instead of passing for an absent
  // version.
  if (const platform::Value* appVersion = json.find("appVersion");
      appVersion != nullptr && !appVersion->isNull()) {
    record.appVersion = appVersion->asString();
    if (!record.appVersion) return std::nullopt;
  }
  record.wasExit = *wasExit;
  record.osVersion = *osVersion;
  record.wasInBackground = *wasInBackground;
  return record;
}

}  // namespace qvx
