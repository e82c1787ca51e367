#include "replay/QuorvaneSessionReplay/core/Assembly/assembly.h"

#include "replay/QuorvaneSessionReplay/core/Assembly/singleton_scope_container.h"
#include "replay/QuorvaneSessionReplay/core/Session/current_session_data_source.h"
#include "replay/QuorvaneSessionReplay/screenshots/image_data_source.h"

namespace qvx::replay {

Assembly& Assembly::shared() {
  // Never destroyed: services made by its factories outlive static destruction.
  static Assembly* const assembly = new Assembly();
  return *assembly;
}

Assembly::Assembly() = default;

// ---- Logging and the trigger gate ----

// ---- Server connection and configuration ----

// ---- Notifications, sampling and the session ----

std::shared_ptr<CurrentSessionDataSource> Assembly::currentSessionDataSource() {
  return SingletonScopeContainer::getOrRegister<CurrentSessionDataSource>(
      []() -> std::shared_ptr<CurrentSessionDataSource> {
        return std::make_shared<CurrentSessionDataSourceImpl>();
      });
}

std::shared_ptr<ImageDataSourceProtocol> Assembly::makeImageDataSource() {
  return std::make_shared<ImageDataSource>();
}

}  // namespace qvx::replay
