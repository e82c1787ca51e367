/*
 * Checks thread identity, names, dictionaries, descriptions and sleeps, then the plain and the
 * recursive lock. What a helper thread sees is written into locals of the test body and read after
 * a join or a semaphore wait, so the assertions run on the test's own thread without further
 * locking. The sleep tests install a ScopedManualClock, so their time moves through the test or
 * through the sleeps themselves and not by real waiting.
 */
#include "platform/foundation/threads/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "platform/dispatch/dispatch_semaphore.h"
#include "platform/foundation/threads/lock.h"
#include "platform/foundation/threads/recursive_lock.h"
#include "platform/time/manual_clock.h"

namespace platform {
namespace {

TEST(Thread, MainThreadIdentityNamesAndDictionaries) {
  ASSERT_TRUE(Thread::isMainThread());  // GoogleTest runs tests on the initial thread
  EXPECT_EQ(Thread::current(), Thread::mainThread());
  EXPECT_EQ(Thread::current()->name(), "main");
  Thread::current()->threadDictionary()["QVX_TEST_MARK"] = Value(true);

  // Each local starts at a value the checks below reject, so a helper that never wrote its result
  // would fail the test.
  bool otherIsMain = true;
  std::string otherName = "unset";
  bool otherSeesMark = true;
  std::thread plain([&] {
    otherIsMain = Thread::isMainThread();
    otherName = Thread::current()->name();
    otherSeesMark = Thread::current()->threadDictionary().count("QVX_TEST_MARK") > 0;
  });
  plain.join();
  EXPECT_FALSE(otherIsMain);
  EXPECT_EQ(otherName, "");
  EXPECT_FALSE(otherSeesMark);
  EXPECT_EQ(Thread::current()->threadDictionary().count("QVX_TEST_MARK"), 1u);
  // The main thread's dictionary outlives this test, so the mark is taken out again before other
  // tests run.
  Thread::current()->threadDictionary().erase("QVX_TEST_MARK");
}

TEST(Thread, MadeThreadRunsItsBlockUnderItsName) {
  DispatchSemaphore done(0);
  std::string seenName;
  bool seenIsSelf = false;
  std::shared_ptr<Thread> thread;
  // The block captures the variable by reference, and start() comes after the assignment, so
  // Thread::current() is compared with the finished pointer.
  thread = Thread::make([&] {
    seenName = Thread::current()->name();
    seenIsSelf = Thread::current() == thread;
    done.signal();
  });
  thread->setName("QVX_AUA_THREAD_1");
  thread->start();
  thread->start();  // once only
  done.wait();
  EXPECT_EQ(seenName, "QVX_AUA_THREAD_1");
  EXPECT_TRUE(seenIsSelf);
}

TEST(Thread, DescriptionNamesAddressNumberAndName) {
  char mainAddress[32];
  std::snprintf(mainAddress, sizeof mainAddress, "%p",
                static_cast<void*>(Thread::mainThread().get()));
  EXPECT_EQ(Thread::mainThread()->description(),
            "<NSThread: " + std::string(mainAddress) + ">{number = 1, name = main}");

  // Other threads: numbers above 1, distinct, and "(null)" until a name is set.
  std::string unnamed;
  std::uint64_t firstNumber = 0;
  std::uint64_t secondNumber = 0;
  std::thread first([&] {
    unnamed = Thread::current()->description();
    firstNumber = Thread::current()->number();
  });
  // Joining the first thread before the second is made fixes the order in which they ask for a
  // number; without it the greater-than check could fail.
  first.join();
  std::thread second([&] { secondNumber = Thread::current()->number(); });
  second.join();
  EXPECT_GT(firstNumber, 1u);
  EXPECT_GT(secondNumber, firstNumber);
  EXPECT_TRUE(unnamed.starts_with("<NSThread: 0x")) << unnamed;
  EXPECT_TRUE(unnamed.ends_with(">{number = " + std::to_string(firstNumber) + ", name = (null)}"))
      << unnamed;

  auto named = Thread::make([] {});
  named->setName("QVX_DESCRIBED_THREAD");
  EXPECT_TRUE(named->description().ends_with(", name = QVX_DESCRIBED_THREAD}"))
      << named->description();
}

TEST(Thread, SleepEndsWhenTheManualClockPassesIt) {
  ScopedManualClock clock(0, 0.0);
  std::uint64_t slept = 0;
  std::atomic<bool> finished{false};
  std::thread sleeper([&] {
    // Read on the sleeper, because the test thread may already have advanced the clock before this
    // lambda runs.
    const std::uint64_t start = machTimeNow();
    Thread::sleepForTimeInterval(1.5);
    slept = machTimeNow() - start;
    finished = true;
  });
  // The test can't tell when the sleeper has begun, so it keeps advancing; one jump of 1.5 could
  // pass before the start was read and leave the sleep waiting. Six steps of 0.25 after the start
  // are enough, and more may slip in, hence the check for at least 1.5 s.
  while (!finished) {
    clock->advance(0.25);
    std::this_thread::yield();
  }
  sleeper.join();
  EXPECT_GE(slept, 1'500'000'000u);
}

TEST(Thread, SleepsMoveAManualClockThatAsksForItByExactlyTheirLength) {
  ScopedManualClock clock(0, 100.0);
  clock->setSleepsAdvanceClock(true);
  for (int i = 0; i < 60; ++i) Thread::sleepForTimeInterval(0.05);
  // The converted length is multiplied, not 3.0 converted once, so any rounding in each sleep is
  // matched exactly.
  EXPECT_EQ(machTimeNow(), 60 * secondsToMachTime(0.05));
  std::thread other([] { Thread::sleepForTimeInterval(1.0); });  // any thread moves it
  other.join();
  EXPECT_EQ(machTimeNow(), 60 * secondsToMachTime(0.05) + secondsToMachTime(1.0));
  // Wall time began at 100.0 and gains 60 * 0.05 + 1.0 = 4.0.
  EXPECT_NEAR(wallTimeNow(), 104.0, 1e-9);
}

TEST(Locks, PlainLockExcludesAndRecursiveLockReenters) {
  Lock lock;
  RecursiveLock recursive;
  {
    std::lock_guard<Lock> held(lock);
    std::lock_guard<RecursiveLock> outer(recursive);
    std::lock_guard<RecursiveLock> inner(recursive);  // same thread: fine
    bool otherGotLock = true;
    bool otherGotRecursive = true;
    // The recursive lock admits its own holder, so exclusion shows only from a second thread.
    // tryLock() does not wait, so the join can't hang while the locks are held here.
    std::thread other([&] {
      otherGotLock = lock.tryLock();
      otherGotRecursive = recursive.tryLock();
    });
    other.join();
    EXPECT_FALSE(otherGotLock);
    EXPECT_FALSE(otherGotRecursive);
  }
  EXPECT_TRUE(lock.tryLock());
  lock.unlock();
  std::unique_lock<RecursiveLock> relocked(recursive, std::try_to_lock);
  EXPECT_TRUE(relocked.owns_lock());
}

}  // namespace
}  // namespace platform
