#pragma once

#include <cstddef>

namespace platform {

// Alternate signal stacks, so that a crash handler still runs when a thread overflowed its stack.
// Once wanted (the crash reporter's enable), every thread that Thread or the dispatch pool starts
// gets one for its lifetime; the stack is freed when the thread ends.
inline constexpr std::size_t kSignalStackSize = 64 * 1024;

void setSignalStacksWanted(bool wanted);
bool signalStacksWanted();

// Gives the calling thread an alternate signal stack (when wanted and it has none); freed by the
// destructor. Used at the top of a thread's entry function.
class ThreadSignalStack {
 public:
  ThreadSignalStack();
  ~ThreadSignalStack();
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

 private:
  void* stack_ = nullptr;
};

// Gives the calling thread an alternate signal stack that it keeps for the life of the process
// (the main thread). Answers false when it could not be made.
bool installPermanentSignalStack();

}  // namespace platform
