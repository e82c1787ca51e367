#pragma once

#include <memory>
#include <string>

#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/url.h"
#include "replay/QuorvaneSessionReplay/storage/store/core_data_client.h"

namespace qvx::bench {

// A replay object store client over the framework's model, with its store file `file` in the
// temporary folder of a fresh sandbox named `sandbox`, already loaded.
inline std::shared_ptr<qvx::replay::CoreDataClient> freshReplayStore(const std::string& sandbox,
                                                                    const std::string& file) {
  platform::AppSandbox::setUpFresh(sandbox);
  const std::string model =
      std::string(QVX_SOURCE_DIR) + "/replay/QuorvaneSessionReplay/CoreDataModel.momd";
  platform::AppSandbox::addReadableFolder(model);
  auto client = std::make_shared<qvx::replay::CoreDataClient>(
      platform::URL::fileURLWithPath(platform::AppSandbox::temporaryDirectory() + "/" + file, false),
      nullptr, platform::URL::fileURLWithPath(model, true));
  client->managedObjectContext();
  return client;
}

}  // namespace qvx::bench
