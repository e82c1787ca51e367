#pragma once

#include <memory>

#include "replay/QuorvaneSessionReplay/core/Configuration/configuration_controller.h"
#include "replay/QuorvaneSessionReplay/core/Configuration/current_configuration.h"

namespace qvx::replay {

// Keeps local storage within the limits of the tracking configuration. Has no stored fields; it
// registers itself as a delegate of the configuration controller it is made with, which keeps it.
//
// A placeholder: a later change fills in its operations.
class LocalStorageManager : public CurrentConfigurationDelegateProtocol {
 public:
  // A new manager, registered with `configurationController` (registerDelegate).
  static std::shared_ptr<LocalStorageManager> make(
      const std::shared_ptr<ConfigurationController>& configurationController) {
    auto manager = std::shared_ptr<LocalStorageManager>(new LocalStorageManager());
    if (configurationController) configurationController->registerDelegate(manager);
    return manager;
  }

  LocalStorageManager(const LocalStorageManager&) = delete;
  LocalStorageManager& operator=(const LocalStorageManager&) = delete;

 protected:
  LocalStorageManager() = default;
};

}  // namespace qvx::replay
