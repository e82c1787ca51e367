#pragma once

#include <string>

namespace demo {

// The crash run: launch, then a button handler writes through a null pointer (SIGSEGV).
[[noreturn]] void crashingButtonTapped();

// Prints the report the crashed run left in the app's home (signal, reason, time, first lines);
// false when there is none.
bool printPendingCrash(const std::string& home);

// Blocks the main thread until the hang detector has stored the hang, then shows its deletion once
// the main thread answers again.
bool blockMainThreadUntilTheHangIsStored();

}  // namespace demo
