/*
 * Answers facts about the device and the app from the platform, computing the costlier ones on
 * demand. Each lazy getter hands read() a slot and a closure, and read() runs the closure only
 * while the slot is not yet known. The setters fill the same slots under the same lock, so a value
 * that was set and a value that was computed look alike to later reads. Failed lookups are logged
 * through warn() and kept as empty results.
 */
#include "agent/ios-core/Enrichment/basic_data_provider.h"

#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/foundation/system/bundle.h"
#include "platform/foundation/system/process_info.h"
#include "platform/kernel/system_control.h"
#include "platform/uikit/ui_device.h"

namespace qvx {

BasicDataProvider::BasicDataProvider(std::shared_ptr<JailbreakDetectorProtocol> jailBreakDetector,
                                     std::shared_ptr<LoggerProtocol> logger)
    : jailBreakDetector_(std::move(jailBreakDetector)),
      logger_(std::move(logger)),
      operatingSystemName_(platform::UIDevice::current()->systemName()),
      operatingSystemVersion_(platform::UIDevice::current()->systemVersion()) {}

template <class T>
T BasicDataProvider::read(Lazy<T>& slot, const std::function<T()>& compute) const {
  // Held while compute() runs, so two first readers cannot both compute; the second waits and gets
  // the stored value.
  std::lock_guard lock(lock_);
  if (!slot.known) {
    slot.value = compute();
    // Marked only after compute() has returned, so a compute that throws leaves the slot open for
    // another try.
    slot.known = true;
  }
  return slot.value;
}

void BasicDataProvider::warn(const char* message) const {
  // The logger is optional; without one the warnings are dropped.
  if (logger_) logger_->warning(LogCategory::device, __FILE__, __LINE__, message);
}

std::optional<std::string> BasicDataProvider::bundleText(const char* key,
                                                         const char* warning) const {
  auto text = platform::Bundle::main()->objectForInfoDictionaryKey(key).asString();
  if (!text) warn(warning);
  return text;
}

std::optional<std::string> BasicDataProvider::deviceModelIdentifier() const {
  return read<std::optional<std::string>>(deviceModelIdentifier_, [this] {
    const char* name =
        platform::ProcessInfo::processInfo().isiOSAppOnMac() ? "hw.model" : "hw.machine";
    auto text = platform::sysctlText(name);
    // An empty text counts as no answer, so callers never receive an empty identifier from this
    // lookup.
    if (!text || text->empty()) {
      warn("unable to obtain model identifier");
      return std::optional<std::string>();
    }
    return text;
  });
}

bool BasicDataProvider::isDeviceRooted() {
  // The detector runs at most once, and not at all if setDeviceRooted() came first. It must not be
  // null when it does run.
  return read<bool>(rooted_, [this] { return jailBreakDetector_->isDeviceJailBroken(); });
}

std::optional<std::string> BasicDataProvider::appVersion() const {
  return read<std::optional<std::string>>(appVersion_, [this] {
    return bundleText("CFBundleVersion",
                      "unable to find CFBundleVersion in main bundle -> fallback to empty string");
  });
}

std::optional<std::string> BasicDataProvider::appShortVersion() const {
  return read<std::optional<std::string>>(appShortVersion_, [this] {
    return bundleText(
        "CFBundleShortVersionString",
        "unable to find CFBundleShortVersionString in main bundle -> fallback to empty string");
  });
}

std::optional<std::string> BasicDataProvider::appBundle() const {
  return read<std::optional<std::string>>(appBundle_, [this] {
    auto identifier = platform::Bundle::main()->bundleIdentifier();
    if (!identifier) {
      warn("unable to find bundleIdentifier in main bundle -> fallback to empty string");
    }
    return identifier;
  });
}

std::optional<std::string> BasicDataProvider::executableName() const {
  return read<std::optional<std::string>>(executableName_, [this] {
    return bundleText("CFBundleExecutable", "Couldn't fetch executable name");
  });
}

// Marking the slot known makes a set value final for read(): setting an empty optional before the
// first read suppresses the lookup and its warning.
#define QVX_SETTER(Name, slot, T)              \
  void BasicDataProvider::Name(T value) {      \
    std::lock_guard lock(lock_);               \
    slot.value = std::move(value);             \
    slot.known = true;                         \
  }
QVX_SETTER(setDeviceModelIdentifier, deviceModelIdentifier_, std::optional<std::string>)
QVX_SETTER(setDeviceRooted, rooted_, bool)
QVX_SETTER(setAppVersion, appVersion_, std::optional<std::string>)
QVX_SETTER(setAppShortVersion, appShortVersion_, std::optional<std::string>)
QVX_SETTER(setAppBundle, appBundle_, std::optional<std::string>)
QVX_SETTER(setExecutableName, executableName_, std::optional<std::string>)
#undef QVX_SETTER

}  // namespace qvx
