// Linked into the tool only in sanitizer builds. The debugger library starts an embedded Python
// interpreter and worker threads of its own; neither is built with the sanitizers. What they keep
// until exit, and their uninstrumented threads, are not this program's faults.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpython3\nleak:liblldb\n";
}

extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:liblldb\ncalled_from_lib:libpython3\nrace:liblldb\nrace:libpython3\n"
         "deadlock:liblldb\nmutex:liblldb\nthread:liblldb\nsignal:liblldb\n";
}
