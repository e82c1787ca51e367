#pragma once

#include <string>

namespace platform {

// The user's current locale as the simulated device reports it. The identifier ("en_US") may be
// set (tests, the demo); reads and writes may come from any thread.
class Locale {
 public:
  static std::string currentIdentifier();
  static void setCurrentIdentifier(std::string identifier);
};

}  // namespace platform
