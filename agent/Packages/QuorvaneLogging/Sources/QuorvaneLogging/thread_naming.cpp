#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/thread_naming.h"

#include "platform/foundation/threads/thread.h"

namespace qvx {

std::string currentThreadName() {
  // The thread's object is kept per thread, so this takes no system call.
  const std::shared_ptr<platform::Thread> thread = platform::Thread::current();
  if (thread->isMain()) return "main";
  std::string name = thread->name();
  return name.empty() ? std::string("bg") : name;
}

}  // namespace qvx
