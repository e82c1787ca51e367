// Linked into the test executables of thread-sanitizer builds whose test folder has no
// sanitizer_suppressions.cpp of its own (one that does includes the common list itself).
#include "tests/support/thread_sanitizer_suppressions.h"

extern "C" const char* __tsan_default_suppressions() { return QVX_COMMON_THREAD_SUPPRESSIONS; }
