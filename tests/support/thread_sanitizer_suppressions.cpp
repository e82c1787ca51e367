// Linked into the test executables of thread-sanitizer builds.
//
// libstdc++ 12 guards a std::atomic<std::shared_ptr> with a lock bit kept in its control-block
// word, which the thread sanitizer does not model as a lock: a store and a load of one atomic
// shared pointer are reported as a race on the raw pointer both touch while holding that bit.
extern "C" const char* __tsan_default_suppressions() { return "race:std::_Sp_atomic\n"; }
