/*
 * Runs submitted jobs on detached threads that share one queue, and offers a wrapper that turns a
 * job's exceptions into lines on stderr. A submitter queues its job and decides under the same
 * lock whether to start a thread; otherwise it wakes an idle one.
 */
#include "platform/dispatch/worker_pool.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/kernel/signal_stack.h"

namespace platform {
namespace {

class WorkerPool {
 public:
  void submit(std::function<void()> job) {
    bool spawn = false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      jobs_.push_back(std::move(job));
      // A notified worker still counts as idle until it has the lock again, so the whole queue is
      // compared: with one idle worker and two quick jobs, the second sees 2 > 1 and starts a
      // thread.
      if (jobs_.size() > idle_ && threads_ < kMaxWorkerThreads) {
        ++threads_;
        spawn = true;
      }
    }
    if (spawn) {
      std::thread([this] { work(); }).detach();
    } else {
      cv_.notify_one();
    }
  }

 private:
  void work() {
    ThreadSignalStack signalStack;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!jobs_.empty()) {
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        // Jobs must not throw: nothing here catches, and an exception leaving a thread ends the
        // process.
        job();
        job = nullptr;  // free what the job holds before taking the lock again
        lock.lock();
        continue;
      }
      ++idle_;
      // False only if the queue is still empty at the timeout, checked under the lock, so no
      // worker leaves while a job waits.
      const bool woken = cv_.wait_for(lock, std::chrono::seconds(kWorkerIdleSeconds),
                                      [this] { return !jobs_.empty(); });
      --idle_;
      if (!woken) {
        --threads_;
        return;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  int threads_ = 0;
};

WorkerPool& pool() {
  static WorkerPool* p = new WorkerPool;  // never freed: workers may outlive static destruction
  return *p;
}

}  // namespace

void submitToWorkerPool(std::function<void()> job) {
  pool().submit(std::move(job));
}

void runReportingExceptions(const std::function<void()>& job, const char* what) {
  try {
    job();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dispatch: %s threw an exception: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "dispatch: %s threw an exception\n", what);
  }
}

}  // namespace platform
