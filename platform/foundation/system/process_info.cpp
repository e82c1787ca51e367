/*
 * Answers questions about the running process from several sources: a mutex-guarded copy of the
 * environment, links and files under /proc, the platform clock and process facts, and the current
 * Device for the OS version. Environment reads and changes work on the copy, which the constructor
 * fills and resetEnvironment refills. ScopedEnvironmentValue uses the same calls to put a variable
 * back when its scope ends.
 */
#include "platform/foundation/system/process_info.h"

#include "platform/time/clock.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>

extern char** environ;

namespace platform {
namespace {

std::map<std::string, std::string> realEnvironment() {
  std::map<std::string, std::string> values;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    // Splitting at the first '=' keeps later ones in the value: "A=b=c" gives "A" the value "b=c".
    // An entry without '=' is dropped.
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return values;
}

int leadingNumber(const std::string& text) {
  int value = 0;
  // from_chars stops at the first character that is no digit and leaves value alone when it finds
  // no number, so "2beta" gives 2 and "" gives 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

ProcessInfo::ProcessInfo() : environment_(realEnvironment()) {}

ProcessInfo& ProcessInfo::processInfo() {
  static ProcessInfo& info = *new ProcessInfo;  // never destroyed
  return info;
}

std::map<std::string, std::string> ProcessInfo::environment() const {
  std::lock_guard lock(mutex_);
  return environment_;
}

std::optional<std::string> ProcessInfo::environmentValue(const std::string& name) const {
  std::lock_guard lock(mutex_);
  const auto it = environment_.find(name);
  if (it == environment_.end()) return std::nullopt;
  return it->second;
}

void ProcessInfo::setEnvironmentValue(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  environment_[name] = value;
}

void ProcessInfo::unsetEnvironmentValue(const std::string& name) {
  std::lock_guard lock(mutex_);
  environment_.erase(name);
}

void ProcessInfo::resetEnvironment() {
  // The copy is built before locking, so other threads wait only for the move.
  auto values = realEnvironment();
  std::lock_guard lock(mutex_);
  environment_ = std::move(values);
}

std::vector<std::string> ProcessInfo::arguments() const {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::string::size_type start = 0;
  // Each argument ends in a NUL, the last one too; stopping at the end of the data avoids an extra
  // empty argument. Empty arguments in between are kept.
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    arguments.push_back(all.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

int ProcessInfo::processIdentifier() const {
  return platform::processIdentifier();
}

std::string ProcessInfo::processName() const {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  // readlink adds no terminator, so the length must come from its result. A failure gives an empty
  // name.
  const std::string path = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

double ProcessInfo::systemUptime() const { return machTimeToSeconds(machTimeNow()); }

ProcessStartTime ProcessInfo::processStartTime() const {
  return platform::processStartTime();
}

OperatingSystemVersion ProcessInfo::operatingSystemVersion() const {
  const std::string text = Device::current().systemVersion();
  OperatingSystemVersion version;
  int* parts[] = {&version.majorVersion, &version.minorVersion, &version.patchVersion};
  std::string::size_type start = 0;
  // For "17.2" the first round stores 17 and moves start to 3, the second stores 2 and finds no
  // further dot, and the patch part keeps its 0.
  for (int* part : parts) {
    if (start > text.size()) break;
    const auto dot = text.find('.', start);
    *part = leadingNumber(text.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return version;
}

std::string ProcessInfo::operatingSystemVersionString() const {
  const auto& device = Device::current();
  return "Version " + device.systemVersion() + " (Build " + device.buildVersion() + ")";
}

bool ProcessInfo::isOperatingSystemAtLeastVersion(const OperatingSystemVersion& wanted) const {
  const auto v = operatingSystemVersion();
  // The first part that differs decides: 17.0 satisfies a wanted 16.5, although its minor number
  // is smaller.
  if (v.majorVersion != wanted.majorVersion) return v.majorVersion > wanted.majorVersion;
  if (v.minorVersion != wanted.minorVersion) return v.minorVersion > wanted.minorVersion;
  return v.patchVersion >= wanted.patchVersion;
}

bool ProcessInfo::isiOSAppOnMac() const {
  return Device::current().isiOSAppOnMac();
}

// previous_ is looked up through name_, as the parameter has been moved from; name_ must therefore
// stay declared before previous_.
ScopedEnvironmentValue::ScopedEnvironmentValue(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(ProcessInfo::processInfo().environmentValue(name_)) {
  if (value) {
    ProcessInfo::processInfo().setEnvironmentValue(name_, *value);
  } else {
    ProcessInfo::processInfo().unsetEnvironmentValue(name_);
  }
}

// An absent previous value is restored by unsetting, not by storing an empty string. Scopes nested
// on one variable must end in reverse order, or an older value ends up in place.
ScopedEnvironmentValue::~ScopedEnvironmentValue() {
  if (previous_) {
    ProcessInfo::processInfo().setEnvironmentValue(name_, *previous_);
  } else {
    ProcessInfo::processInfo().unsetEnvironmentValue(name_);
  }
}

}  // namespace platform
