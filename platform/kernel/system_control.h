#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Named kernel variables read by name, as the device's `sysctlbyname` offers them:
//   "kern.osrelease"  text      the kernel release
//   "hw.machine"      text      the hardware identifier
//   "hw.model"        text      the hardware model
//   "hw.cputype"      int32     CPU family (64-bit flag 0x01000000 | 7 for x86, | 12 for ARM)
//   "hw.cpusubtype"   int32
//   "hw.cpu64bit_capable" int32 1 on a 64-bit CPU
//   "hw.pagesize"     int64
//   "hw.memsize"      int64     physical memory in bytes
// The values start from the host's facts and may be replaced or removed (tests, the simulated
// device); a removed name cannot be read.

// C form. With `value` null, stores the size the value needs in `*size` (texts count their
// terminating zero). Otherwise copies the value when `*size` is large enough. Answers 0, or -1 with
// errno: ENOENT for an unknown name, ENOMEM for a buffer too small, EINVAL for a null size.
int sysctlByName(const char* name, void* value, std::size_t* size);

std::optional<std::string> sysctlText(const std::string& name);
// Integer values of either width.
std::optional<std::int64_t> sysctlInteger(const std::string& name);

void setSysctlText(const std::string& name, const std::string& value);
void setSysctlInt32(const std::string& name, std::int32_t value);
void setSysctlInt64(const std::string& name, std::int64_t value);
void removeSysctl(const std::string& name);
// Back to the host's facts.
void resetSysctl();

}  // namespace platform
