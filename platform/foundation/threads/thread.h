#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/values/value.h"

namespace platform {

// A thread of the process as Foundation sees it: a name and a per-thread dictionary. Every thread
// has one Thread object, made on first use of Thread::current(); a Thread made with make() runs its
// block on a new thread once started.
class Thread : public std::enable_shared_from_this<Thread> {
 public:
  // Whether the calling thread is the main thread (the process's initial thread).
  static bool isMainThread();
  // The calling thread's object.
  static std::shared_ptr<Thread> current();
  // The main thread's object.
  static std::shared_ptr<Thread> mainThread();

  // A thread that will run `block` once start() is called.
  static std::shared_ptr<Thread> make(std::function<void()> block);
  // Starts the thread made with make() (once; later calls do nothing). The thread is detached and
  // keeps its object alive while it runs.
  void start();
  bool isMain() const { return isMain_; }

  // "main" on the main thread; otherwise the name set, or "" when none.
  std::string name() const;
  void setName(std::string name);
  // How many times a thread's name has been set, on any thread. A name read after this count was
  // read is still current while the count stays the same.
  static std::uint64_t nameChanges();

  // The thread's number: 1 for the main thread, then 2, 3, ... in the order in which the other
  // Thread objects were made.
  std::uint64_t number() const { return number_; }
  // The platform's description of the thread, "<NSThread: 0x...>{number = 1, name = main}": the
  // object's address, its number and its name ("(null)" while it has none).
  std::string description() const;

  // The thread's own dictionary; use it from that thread.
  ValueDict& threadDictionary() { return dictionary_; }

  // Blocks the calling thread until the platform clock has moved on by `seconds` from the call
  // (under a manual clock: until the test moves it that far, or, when the manual clock's
  // sleepsAdvanceClock option is on, by moving it there itself).
  static void sleepForTimeInterval(double seconds);

  // Runs `block` on the main thread through the main run loop. When called on the main thread with
  // waitUntilDone, it runs at once; otherwise, with waitUntilDone, the caller waits until it ran.
  static void performOnMainThread(std::function<void()> block, bool waitUntilDone);

  explicit Thread(bool isMain);  // for current(); use make() for new threads

 private:
  const bool isMain_;
  const std::uint64_t number_;
  mutable std::mutex nameMutex_;
  std::string name_;
  ValueDict dictionary_;
  std::function<void()> block_;
  bool started_ = false;
};

}  // namespace platform
