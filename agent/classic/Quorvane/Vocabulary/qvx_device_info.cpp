/*
 * Collects device, OS and app facts from installed providers, kernel queries and process
 * information. Provider-backed getters take a copy of the sources and ask on each call, while the
 * OS texts, CPU name and rooted flag are cached process-wide under one mutex. Network texts and
 * memory percentages belong to each object and change only when refreshed or set. Sources should
 * be installed before the first object is created, because creation already triggers a refresh
 * that reads them.
 */
#include "agent/classic/Quorvane/Vocabulary/qvx_device_info.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_runtime_properties.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system/locale.h"
#include "platform/foundation/system/process_info.h"
#include "platform/kernel/memory_facts.h"
#include "platform/kernel/system_control.h"

namespace qvx {
namespace {

// The process-wide part: the sources and the facts worked out once.
struct DeviceInfoState {
  // Guards the sources and the four cached facts. It is not recursive, so code holding it must not
  // call sources(), osVersion() or anything else that locks it.
  std::mutex mutex;
  QVXDeviceInfoSources sources;
  // The outer optional says whether the version was worked out, the inner one whether there is a
  // version. A failed lookup is thus remembered and not retried until resetDispatchTokens().
  std::optional<std::optional<std::string>> osVersion;
  std::optional<std::string> osDescription;
  std::optional<std::string> cpuInfo;
  std::optional<bool> rooted;
  // All memory pages: total bytes / page size, set whenever the total memory is read.
  std::atomic<uint64_t> totalPages{0};
};

DeviceInfoState& deviceInfoState() {
  static DeviceInfoState& s = *new DeviceInfoState;  // never destroyed: read until the process ends
  return s;
}

// Hands out a copy so that providers can be called after the lock is released; the shared pointers
// in the copy keep them alive even if setSources() swaps them meanwhile.
QVXDeviceInfoSources sources() {
  auto& s = deviceInfoState();
  std::lock_guard lock(s.mutex);
  return s.sources;
}

std::optional<int32_t> sysctlInt32(const char* name) {
  int32_t value = 0;
  std::size_t size = sizeof(value);
  // A result of another width is refused, since the bytes would not form a valid 32-bit value.
  if (platform::sysctlByName(name, &value, &size) != 0 || size != sizeof(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<uint64_t> physicalMemoryBytes() {
  int64_t value = 0;
  std::size_t size = sizeof(value);
  if (platform::sysctlByName("hw.memsize", &value, &size) != 0 || size != sizeof(value) ||
      value < 0) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(value);
}

// The host's page size is used only when the kernel query gives no answer. A zero or negative
// answer yields 0, which callers must check before dividing.
uint64_t pageSize() {
  if (auto size = platform::sysctlInteger("hw.pagesize")) return *size > 0 ? *size : 0;
  return platform::hostPageSize();
}

// The same subtype number means different things by word size: 2 is "ARM_64E" on a 64-bit CPU but
// "ARM_UNKNOWN" on a 32-bit one.
const char* armName(int32_t subtype, bool is64Bit) {
  if (is64Bit) {
    switch (subtype) {
      case 0:
        return "ARM64_ALL";
      case 1:
        return "ARM64_V8";
      case 2:
        return "ARM_64E";
      default:
        return "ARM_64_UNKNOWN";
    }
  }
  static const char* const names[] = {
      "ARM_ALL", "ARM_UNKNOWN", "ARM_UNKNOWN", "ARM_UNKNOWN", "ARM_UNKNOWN", "ARM_V4T",
      "ARM_V6",  "ARM_V5TEJ",   "ARM_XCALE",   "ARM_V7",      "ARM_V7F",     "ARM_V7S",
      "ARM_V7K", "ARM_V8",      "ARM_V6M",     "ARM_V7M",     "ARM_V7EM"};
  // The table has 17 entries, indexed 0 to 16; the bounds check must follow any change to its
  // length.
  return subtype >= 0 && subtype <= 16 ? names[subtype] : "ARM_UNKNOWN";
}

const char* x86Name(int32_t subtype, bool is64Bit) {
  switch (subtype) {
    case 3:
      return is64Bit ? "X86_64_ALL" : "X86_ALL";
    case 4:
      return "X86_ARCH1";
    case 8:
      return "X86_64_H";
    default:
      return "CPU_UNKNOWN";
  }
}

// Truncated toward zero; values outside the 32-bit range are held at its ends, NaN gives 0.
int32_t truncatedInt32(double value) {
  // Must come before the clamp, which lets NaN through, and casting NaN to an integer is
  // undefined.
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::clamp(value, -2147483648.0, 2147483647.0));
}

int32_t percentOf(uint32_t count, uint64_t totalPages) {
  // Zero pages means the total or the page size is not known; this avoids dividing by it.
  if (totalPages == 0) return 0;
  // The division is done in floating point, as an integer one would give 0 for any share below the
  // whole. For example, 65536 of 262144 pages gives 25.
  return truncatedInt32(static_cast<double>(count) / static_cast<double>(totalPages) * 100.0);
}

}  // namespace

// The locale identifier is taken once here, so a later change of locale does not reach this
// object.
QVXDeviceInfo::QVXDeviceInfo() : userLang_(platform::Locale::currentIdentifier()) {
  QVXLog(All, device, "DeviceInfo initialized...");
}

std::shared_ptr<QVXDeviceInfo> QVXDeviceInfo::create() {
  // The constructor is protected, which std::make_shared cannot reach; this local subclass can.
  struct Made final : QVXDeviceInfo {};
  auto info = std::make_shared<Made>();
  // Runs only once a shared pointer owns the object, because the refresh may call
  // shared_from_this(). Off the main thread it is merely queued, so the caller can receive an
  // object whose network texts are empty and memory figures zero.
  info->updateDeviceInfo();
  return info;
}

// Cached facts survive a change of sources. A rooted flag read from the former provider stays
// until resetDispatchTokens() is called.
void QVXDeviceInfo::setSources(QVXDeviceInfoSources newSources) {
  auto& s = deviceInfoState();
  std::lock_guard lock(s.mutex);
  s.sources = std::move(newSources);
}

// Clears only the four cached facts; the sources and the page total stay.
void QVXDeviceInfo::resetDispatchTokens() {
  auto& s = deviceInfoState();
  std::lock_guard lock(s.mutex);
  s.osVersion.reset();
  s.osDescription.reset();
  s.cpuInfo.reset();
  s.rooted.reset();
}

std::optional<std::string> QVXDeviceInfo::bundleIdentifier() const {
  const auto basic = sources().basicDataProvider;
  return basic ? basic->appBundle() : std::nullopt;
}

std::optional<std::string> QVXDeviceInfo::applicationVersion() const {
  const auto basic = sources().basicDataProvider;
  return basic ? basic->appVersion() : std::nullopt;
}

std::optional<std::string> QVXDeviceInfo::applicationShortVersion() const {
  const auto basic = sources().basicDataProvider;
  return basic ? basic->appShortVersion() : std::nullopt;
}

std::string QVXDeviceInfo::modelId() const {
  const auto basic = sources().basicDataProvider;
  return basic ? basic->deviceModelIdentifier().value_or("") : std::string();
}

std::optional<std::string> QVXDeviceInfo::osVersion() const {
  auto& s = deviceInfoState();
  std::lock_guard lock(s.mutex);
  if (!s.osVersion) {
    const auto& process = platform::ProcessInfo::processInfo();
    // An iOS app on a Mac takes the Darwin kernel release, which osDescription() later converts to
    // a macOS name.
    s.osVersion = process.isiOSAppOnMac()
                      ? getSysInfoByName("kern.osrelease")
                      : std::optional<std::string>(process.operatingSystemVersionString());
  }
  return *s.osVersion;
}

std::string QVXDeviceInfo::osDescription() const {
  // Fetched before locking, because osVersion() takes the same mutex and would deadlock inside it.
  const auto version = osVersion();
  auto& s = deviceInfoState();
  std::lock_guard lock(s.mutex);
  if (!s.osDescription) {
    s.osDescription = platform::ProcessInfo::processInfo().isiOSAppOnMac()
                          ? darwinVersionToSystemVersionFrom(version)
                          : osDescriptionFrom(version.value_or(""));
  }
  return *s.osDescription;
}

std::string QVXDeviceInfo::cpuInfo() const {
  auto& s = deviceInfoState();
  std::lock_guard lock(s.mutex);
  // Worked out under the lock, which is possible because getCpuSubtype() does not use the shared
  // state.
  if (!s.cpuInfo) s.cpuInfo = getCpuSubtype();
  return *s.cpuInfo;
}

int32_t QVXDeviceInfo::screenDensity() const {
  const auto dynamic = sources().dynamicDataProvider;
  // A fractional scale loses its fraction: 2.6 is reported as 2.
  return dynamic ? truncatedInt32(dynamic->screenScale()) : 0;
}

int32_t QVXDeviceInfo::screenHeight() const {
  const auto dynamic = sources().dynamicDataProvider;
  return dynamic ? static_cast<int32_t>(dynamic->screenHeight()) : 0;
}

int32_t QVXDeviceInfo::screenWidth() const {
  const auto dynamic = sources().dynamicDataProvider;
  return dynamic ? static_cast<int32_t>(dynamic->screenWidth()) : 0;
}

std::string QVXDeviceInfo::connectionType() const {
  std::lock_guard lock(connectionLock_);
  return connectionType_;
}

std::string QVXDeviceInfo::networkProtocol() const {
  std::lock_guard lock(connectionLock_);
  return networkProtocol_;
}

void QVXDeviceInfo::setConnectionType(std::string value) {
  std::lock_guard lock(connectionLock_);
  connectionType_ = std::move(value);
}

void QVXDeviceInfo::setNetworkProtocol(std::string value) {
  std::lock_guard lock(connectionLock_);
  networkProtocol_ = std::move(value);
}

bool QVXDeviceInfo::isPortraitOrientation() const {
  const auto dynamic = sources().dynamicDataProvider;
  const auto orientation = dynamic ? dynamic->deviceOrientation() : std::nullopt;
  // A missing provider or an unknown orientation counts as portrait.
  return !orientation || *orientation == "portrait";
}

bool QVXDeviceInfo::isJailbroken() const {
  // Copied before locking, because sources() takes the same mutex.
  const auto basic = sources().basicDataProvider;
  auto& s = deviceInfoState();
  std::lock_guard lock(s.mutex);
  // Without a provider the answer is false, and that false is cached as well, so the provider has
  // to be installed before the first call.
  if (!s.rooted) s.rooted = basic && basic->isDeviceRooted();
  return *s.rooted;
}

void QVXDeviceInfo::updateDeviceInfo() {
  if (!platform::isMainThreadId()) {
    // The captured shared pointer keeps the object alive until the queued refresh has run.
    platform::DispatchQueue::main()->async(
        [self = shared_from_this()] { self->updateDeviceInfo(); });
    return;
  }
  QVXLog(All, device, "updateDeviceInfo invoked");
  updateNetworkConnectionAndProtocol();
  updateMemoryValues();
}

// Each text is stored under its own short lock, so a reader on another thread may briefly pair a
// new connection type with the old protocol. The source functions run outside that lock.
void QVXDeviceInfo::updateNetworkConnectionAndProtocol() {
  const auto s = sources();
  setConnectionType(s.interfaceType ? s.interfaceType() : std::string());
  setNetworkProtocol(s.networkProtocol ? s.networkProtocol() : std::string());
  QVXLog(All, device, "ConnectionType:%@", connectionType());
  QVXLog(All, device, "NetworkProtocol:%@", networkProtocol());
}

void QVXDeviceInfo::updateMemoryValues() {
  const uint64_t page = pageSize();
  // The total is read until it succeeds once per object; zero marks it as not yet read.
  if (totalMemoryMB_.load() == 0) {
    const auto bytes = physicalMemoryBytes();
    if (!bytes) {
      QVXLog(Warning, device, "Failed to fetch total memory");
      // Leaves the percentages as they were, since without a total there is nothing to measure
      // against.
      return;
    }
    // Shifting by 20 turns bytes into units of 1048576: 4294967296 bytes give 4096.
    totalMemoryMB_.store(static_cast<uint32_t>(*bytes >> 20));
    // With 16384-byte pages those 4294967296 bytes make 262144 pages, the base for the percentages
    // below.
    deviceInfoState().totalPages.store(page == 0 ? 0 : *bytes / page);
  }
  const auto stats = platform::hostVmStatistics();
  if (!stats) {
    QVXLog(Warning, device, "Failed to fetch memory statistics");
    // Zeroed so that old percentages are not taken for current ones.
    freeMemoryPercent_.store(0);
    activeMemoryPercent_.store(0);
    inactiveMemoryPercent_.store(0);
    wiredMemoryPercent_.store(0);
    return;
  }
  const uint64_t totalPages = deviceInfoState().totalPages.load();
  // Each share is truncated separately, so the four need not add up to 100.
  freeMemoryPercent_.store(percentOf(stats->freeCount, totalPages));
  activeMemoryPercent_.store(percentOf(stats->activeCount, totalPages));
  inactiveMemoryPercent_.store(percentOf(stats->inactiveCount, totalPages));
  wiredMemoryPercent_.store(percentOf(stats->wireCount, totalPages));
  QVXLog(All, device, "memory: total: %u free: %u active: %u inactive: %u wired: %u",
         totalMemoryMB_.load(), static_cast<uint32_t>(freeMemoryPercent_.load()),
         static_cast<uint32_t>(activeMemoryPercent_.load()),
         static_cast<uint32_t>(inactiveMemoryPercent_.load()),
         static_cast<uint32_t>(wiredMemoryPercent_.load()));
}

std::optional<std::string> QVXDeviceInfo::getSysInfoByName(const char* name) {
  std::size_t size = 0;
  // The first call passes no buffer and only asks for the size, which then sizes the buffer for
  // the second.
  if (platform::sysctlByName(name, nullptr, &size) != 0 || size == 0) return std::nullopt;
  std::vector<char> buffer(size);
  if (platform::sysctlByName(name, buffer.data(), &size) != 0) return std::nullopt;
  // Stops at the terminating zero, which the reported size may include: a 7-byte "21.6.0" becomes
  // 6 characters.
  return std::string(buffer.data(), strnlen(buffer.data(), size));
}

std::string QVXDeviceInfo::getCpuSubtype() {
  const auto type = sysctlInt32("hw.cputype");
  const auto subtype = sysctlInt32("hw.cpusubtype");
  if (!type || !subtype) return "CPU_UNKNOWN";
  auto flag = sysctlInt32("hw.cpu64bit_capable");
  // The second flag is consulted only if the first cannot be read, not when it reads 0.
  if (!flag) flag = sysctlInt32("hw.optional.x86_64");
  // Neither flag readable: a 32-bit CPU.
  const bool is64Bit = flag.value_or(0) == 1;
  // The masks ignore higher bits, so a 64-bit variant of a type matches too. Type 7 passes this
  // test; type 12 does not (12 & 7 is 4) and falls to the ARM test.
  if ((*type & 7) == 7) return x86Name(*subtype, is64Bit);
  if ((*type & 12) == 12) return armName(*subtype, is64Bit);
  return "CPU_UNKNOWN";
}

std::string QVXDeviceInfo::darwinVersionToSystemVersionFrom(
    const std::optional<std::string>& version) {
  if (!version) {
    QVXLog(All, device, "passed invalid darwin version string: %@", version);
    return "";
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t dot; (dot = version->find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(version->substr(start, dot - start));
  }
  // The piece after the last dot has no dot to end it, so the loop leaves it for this line. It may
  // be empty: "21.6." still counts as three parts.
  parts.push_back(version->substr(start));
  if (parts.size() != 3) {
    QVXLog(All, device, "invalid darwin version string format: %@", *version);
    return "";
  }
  // A major part without an integer reading becomes 0 and is refused by the next check.
  const long major = QVXValueInteger(platform::Value(parts[0])).value_or(0);
  if (major <= 0) {
    QVXLog(All, device, "invalid darwin version string major number: %@", *version);
    return "";
  }
  return platform::format("%@ %ld", "macOS", major - 9);
}

std::string QVXDeviceInfo::osDescriptionFrom(const std::string& version) {
  std::string_view rest = version;
  constexpr std::string_view prefix = "Version ";
  // The prefix is optional, so a bare "17.2" works as well.
  if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
  // The run ends at the first character that is neither digit nor dot, here the space before
  // "(Build". If there is none, the whole rest is taken.
  const std::size_t end = rest.find_first_not_of("1234567890.");
  const std::string run(rest.substr(0, end));
  if (run.empty()) {
    QVXLog(All, device, "OS: %@ - Unknown version", "tvOS");
    return "tvOS";
  }
  QVXLog(All, device, "OS: %@ Version %@", "tvOS", run);
  return platform::format("%@ %@", "tvOS", run);
}

}  // namespace qvx
