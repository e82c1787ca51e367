#pragma once

#include <string>

namespace qvx {

// The thread name of a log line: "main" on the main thread, otherwise the thread's name when it
// has one, otherwise "bg".
std::string currentThreadName();

}  // namespace qvx
