// Linked into the tool only in sanitizer builds.
#include "tools/symbol-client/sanitizer_suppressions.h"

extern "C" const char* __lsan_default_suppressions() { return QVX_LLDB_LEAK_SUPPRESSIONS; }

extern "C" const char* __tsan_default_suppressions() { return QVX_LLDB_THREAD_SUPPRESSIONS; }
