#pragma once

#include <string>

namespace platform {

// A new random (version 4) UUID as text: 36 characters, upper-case hexadecimal digits in groups
// of 8-4-4-4-12 joined by "-", e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F". The bits come from
// the operating system's random source.
std::string makeUUIDString();

}  // namespace platform
