#pragma once

// The debugger library starts an embedded Python interpreter and worker threads of its own;
// neither is built with the sanitizers. What they keep until exit, and their uninstrumented
// threads, are not this program's faults. Every program that loads the library (the tool and its
// tests) returns these from its sanitizer hooks.
#define QVX_LLDB_LEAK_SUPPRESSIONS "leak:libpython3\nleak:liblldb\n"
#define QVX_LLDB_THREAD_SUPPRESSIONS                                                            \
  "called_from_lib:liblldb\ncalled_from_lib:libpython3\nrace:liblldb\nrace:libpython3\n"       \
  "deadlock:liblldb\nmutex:liblldb\nthread:liblldb\nsignal:liblldb\n"
