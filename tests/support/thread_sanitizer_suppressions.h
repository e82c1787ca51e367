#pragma once

// Suppressions every thread-sanitizer test program needs:
// - libstdc++ 12 guards a std::atomic<std::shared_ptr> (bits/shared_ptr_atomic.h) with a lock bit
//   kept in its control-block word, which the thread sanitizer does not model as a lock: a store
//   and a load of one atomic shared pointer are reported as a race on the raw pointer both touch
//   while holding that bit. Matched by file, as inlined frames carry no qualified name.
// - The test peer's HTTP library is the distribution's build, without the sanitizer's
//   instrumentation: its own locking is invisible, so the memory copies it makes on its worker
//   threads are reported as races.
// - So is the TLS library below it: an HTTPS peer writes its sockets from there, and closes them
//   from the HTTP library, unseen; a file the agent opens later under the same descriptor number
//   is then reported as racing with the peer's last socket write.
#define QVX_COMMON_THREAD_SUPPRESSIONS \
  "race:bits/shared_ptr_atomic.h\n"    \
  "called_from_lib:libcpp-httplib.so\n" \
  "called_from_lib:libcrypto.so\n"
