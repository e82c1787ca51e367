/*
 * Maps a stack and registers it with sigaltstack, which acts on the calling thread alone. The
 * wanted flag is read when a ThreadSignalStack is built, so setting it later gives nothing to
 * threads already past that point.
 */
#include "platform/kernel/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>

namespace platform {
namespace {

std::atomic<bool> gWanted{false};

bool hasSignalStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0) return false;
  return (current.ss_flags & SS_DISABLE) == 0;
}

void* makeSignalStack() {
  void* stack = ::mmap(nullptr, kSignalStackSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (stack == MAP_FAILED) return nullptr;
  stack_t alt{};
  alt.ss_sp = stack;
  alt.ss_size = kSignalStackSize;
  alt.ss_flags = 0;
  if (::sigaltstack(&alt, nullptr) != 0) {
    ::munmap(stack, kSignalStackSize);
    return nullptr;
  }
  return stack;
}

}  // namespace

void setSignalStacksWanted(bool wanted) { gWanted.store(wanted); }
bool signalStacksWanted() { return gWanted.load(); }

ThreadSignalStack::ThreadSignalStack() {
  // Leaving here keeps stack_ null, so the destructor does not touch a stack this object did not
  // make.
  if (!gWanted.load() || hasSignalStack()) return;
  stack_ = makeSignalStack();
}

ThreadSignalStack::~ThreadSignalStack() {
  if (!stack_) return;
  // Switched off before unmapping; otherwise a signal in between would run on memory that is gone.
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  ::munmap(stack_, kSignalStackSize);
}

bool installPermanentSignalStack() {
  if (hasSignalStack()) return true;
  return makeSignalStack() != nullptr;
}

}  // namespace platform
