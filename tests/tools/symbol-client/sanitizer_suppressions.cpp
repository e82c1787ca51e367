// The tests load the debugger library as the tool does, and run the test peer.
#include "tests/support/test_peer.h"
#include "tests/support/thread_sanitizer_suppressions.h"
#include "tools/symbol-client/sanitizer_suppressions.h"

extern "C" const char* __lsan_default_suppressions() { return QVX_LLDB_LEAK_SUPPRESSIONS; }

extern "C" const char* __tsan_default_suppressions() {
  return QVX_LLDB_THREAD_SUPPRESSIONS QVX_TEST_PEER_THREAD_SUPPRESSIONS
      QVX_COMMON_THREAD_SUPPRESSIONS;
}
