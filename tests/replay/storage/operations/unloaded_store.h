#pragma once

// A replay store client whose store could not be opened (its model is missing), so that every call
// answers invalidCoreDataStack, and the SEVERE lines of a recording logger.

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/system/app_sandbox.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"
#include "tests/support/recording_legacy_logger.h"

namespace qvx::replay::operations_test {

// The client, already failed to load; the logger forgets the line of that failure.
inline std::shared_ptr<CoreDataClient> makeUnloadedClient(testing::RecordingLegacyLogger& logger) {
  const auto sandbox = platform::AppSandbox::temporaryDirectory();
  auto client = std::make_shared<CoreDataClient>(
      platform::URL::fileURLWithPath(sandbox + "/Unloaded.sqlite", false), nullptr,
      platform::URL::fileURLWithPath(sandbox + "/None.momd", true));
  client->managedObjectContext();
  logger.clear();
  return client;
}

inline std::vector<std::string> severeMessages(const testing::RecordingLegacyLogger& logger) {
  std::vector<std::string> lines;
  for (const auto& record : logger.records()) {
    if (record.level == static_cast<std::int64_t>(LogLevel::severe)) lines.push_back(record.message);
  }
  return lines;
}

}  // namespace qvx::replay::operations_test
