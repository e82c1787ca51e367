#pragma once

namespace qvx::replay {

// The entity names of the replay object model that the repositories are made over.
struct DBEntityName {
  static constexpr const char* session = "DBSession";
  static constexpr const char* checkpoint = "DBCheckpoint";
  static constexpr const char* beaconDataJob = "DBBeaconDataJob";
  static constexpr const char* screenshotJob = "DBScreenshotJob";
  static constexpr const char* selfMonitoringSerializedData = "DBSelfMonitoringSerializedData";
};

}  // namespace qvx::replay
