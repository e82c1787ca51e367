/*
 * Answers questions about the simulated device from one process-wide object. Most facts are fields
 * guarded by mutex_, and their getters return copies that later setters cannot change. The root
 * path comes from AppSandbox and the machine name from the system control values, so neither uses
 * mutex_.
 */
#include "platform/foundation/system/device.h"

#include "platform/foundation/system/app_sandbox.h"
#include "platform/kernel/system_control.h"

namespace platform {

Device& Device::current() {
  static Device& device = *new Device;  // never destroyed
  return device;
}

std::string Device::rootPath() const {
  // May set up a fresh device when the sandbox has none yet.
  return AppSandbox::deviceRoot();
}

std::string Device::systemName() const {
  std::lock_guard lock(mutex_);
  return systemName_;
}
std::string Device::systemVersion() const {
  std::lock_guard lock(mutex_);
  return systemVersion_;
}
std::string Device::buildVersion() const {
  std::lock_guard lock(mutex_);
  return buildVersion_;
}
std::string Device::model() const {
  std::lock_guard lock(mutex_);
  return model_;
}
std::string Device::machine() const {
  // Empty when there is no such value.
  return sysctlText("hw.machine").value_or("");
}
ScreenFacts Device::screen() const {
  std::lock_guard lock(mutex_);
  return screen_;
}
bool Device::isSimulator() const {
  std::lock_guard lock(mutex_);
  return simulator_;
}
bool Device::isiOSAppOnMac() const {
  std::lock_guard lock(mutex_);
  return iOSAppOnMac_;
}

void Device::setSystemName(std::string value) {
  std::lock_guard lock(mutex_);
  systemName_ = std::move(value);
}
void Device::setSystemVersion(std::string value) {
  std::lock_guard lock(mutex_);
  systemVersion_ = std::move(value);
}
void Device::setBuildVersion(std::string value) {
  std::lock_guard lock(mutex_);
  buildVersion_ = std::move(value);
}
void Device::setModel(std::string value) {
  std::lock_guard lock(mutex_);
  model_ = std::move(value);
}
void Device::setMachine(const std::string& value) {
  setSysctlText("hw.machine", value);
}
void Device::setScreen(ScreenFacts value) {
  std::lock_guard lock(mutex_);
  screen_ = value;
}
void Device::setSimulator(bool value) {
  std::lock_guard lock(mutex_);
  simulator_ = value;
}
void Device::setiOSAppOnMac(bool value) {
  std::lock_guard lock(mutex_);
  iOSAppOnMac_ = value;
}

// The fields change together under one lock, but a caller using several getters can still see
// values from before and after.
void Device::reset() {
  {
    std::lock_guard lock(mutex_);
    systemName_ = "tvOS";
    systemVersion_ = "17.2";
    buildVersion_ = "21K365";
    model_ = "Apple TV";
    screen_ = ScreenFacts{};
    simulator_ = false;
    iOSAppOnMac_ = false;
  }
  // Called after the block has released mutex_, so the two modules' locks are not nested.
  resetSysctl();
}

}  // namespace platform
