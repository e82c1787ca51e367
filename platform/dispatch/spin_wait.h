#pragma once

#include <thread>

namespace platform {

// One step of a short busy wait of `spins` steps: a processor pause for the first half, then a
// yield to other threads.
inline void spinWaitStep(int step, int spins) {
  if (step < spins / 2) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else {
    std::this_thread::yield();
  }
}

}  // namespace platform
