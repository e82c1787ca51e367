/*
 * Keeps a mutex-guarded table of named values, each a text, a 32-bit or a 64-bit integer, filled
 * from uname and sysconf on first use. Readers get a copy through lookup() and setters replace
 * whole entries through store(), so no reference into the table leaves the lock. The stored width
 * matters to sysctlByName(), which copies out exactly that many bytes, while sysctlInteger()
 * widens both kinds.
 */
#include "platform/kernel/system_control.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <variant>

namespace platform {
namespace {

using Entry = std::variant<std::string, std::int32_t, std::int64_t>;

constexpr std::int32_t kArchAbi64 = 0x01000000;

std::map<std::string, Entry> hostFacts() {
  std::map<std::string, Entry> facts;
  utsname names{};
  std::string machine;
  if (::uname(&names) == 0) {
    facts["kern.osrelease"] = std::string(names.release);
    machine = names.machine;
    facts["hw.machine"] = machine;
    facts["hw.model"] = machine;
  }
  if (machine == "aarch64" || machine == "arm64") {
    facts["hw.cputype"] = std::int32_t{kArchAbi64 | 12};
    facts["hw.cpusubtype"] = std::int32_t{0};
  } else {
    // Any other machine name lands here, including the empty one left by a failed uname.
    facts["hw.cputype"] = std::int32_t{kArchAbi64 | 7};
    facts["hw.cpusubtype"] = std::int32_t{3};
  }
  facts["hw.cpu64bit_capable"] = std::int32_t{sizeof(void*) == 8 ? 1 : 0};
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  if (pageSize > 0) facts["hw.pagesize"] = std::int64_t{pageSize};
  if (pageSize > 0 && pages > 0) {
    // Widened before multiplying: with a 32-bit long, 4096 bytes * 1,048,576 pages (4 GiB) would
    // overflow.
    facts["hw.memsize"] = static_cast<std::int64_t>(pageSize) * static_cast<std::int64_t>(pages);
  }
  return facts;
}

struct Table {
  std::mutex mutex;
  std::map<std::string, Entry> entries = hostFacts();
};

Table& table() {
  static Table& t = *new Table;  // never destroyed: read until the process ends
  return t;
}

std::optional<Entry> lookup(const std::string& name) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  const auto it = t.entries.find(name);
  if (it == t.entries.end()) return std::nullopt;
  // Copied while the lock is held, since removeSysctl() or a setter may change the entry right
  // after.
  return it->second;
}

void store(const std::string& name, Entry value) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.entries[name] = std::move(value);
}

}  // namespace

int sysctlByName(const char* name, void* value, std::size_t* size) {
  if (name == nullptr || size == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const auto entry = lookup(name);
  if (!entry) {
    errno = ENOENT;
    return -1;
  }
  // Will point into `entry`, the local copy, which stays alive until the memcpy below.
  const void* bytes = nullptr;
  std::size_t needed = 0;
  if (const auto* text = std::get_if<std::string>(&*entry)) {
    bytes = text->c_str();
    // The terminating zero counts, so "arm64" needs 6 bytes.
    needed = text->size() + 1;
  } else if (const auto* i32 = std::get_if<std::int32_t>(&*entry)) {
    bytes = i32;
    needed = sizeof *i32;
  } else {
    bytes = &std::get<std::int64_t>(*entry);
    needed = sizeof(std::int64_t);
  }
  if (value == nullptr) {
    *size = needed;
    return 0;
  }
  // A short buffer gets no partial copy, and `*size` keeps the caller's value; the needed size
  // comes from a call with a null `value`.
  if (*size < needed) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(value, bytes, needed);
  *size = needed;
  return 0;
}

std::optional<std::string> sysctlText(const std::string& name) {
  const auto entry = lookup(name);
  if (!entry) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&*entry)) return *text;
  return std::nullopt;
}

std::optional<std::int64_t> sysctlInteger(const std::string& name) {
  const auto entry = lookup(name);
  if (!entry) return std::nullopt;
  // Widening keeps the sign. A text entry is not parsed, even if it holds digits, and gives none.
  if (const auto* i32 = std::get_if<std::int32_t>(&*entry)) return *i32;
  if (const auto* i64 = std::get_if<std::int64_t>(&*entry)) return *i64;
  return std::nullopt;
}

void setSysctlText(const std::string& name, const std::string& value) {
  store(name, value);
}
void setSysctlInt32(const std::string& name, std::int32_t value) {
  store(name, value);
}
void setSysctlInt64(const std::string& name, std::int64_t value) {
  store(name, value);
}

void removeSysctl(const std::string& name) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.entries.erase(name);
}

void resetSysctl() {
  // Gathered before locking, so readers do not wait for the system calls. The swap also drops
  // names that only a setter had added.
  auto facts = hostFacts();
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.entries = std::move(facts);
}

}  // namespace platform
