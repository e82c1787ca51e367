#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace qvx::replay {

// The turn the replay worker's two queues share (Worker): the body of every operation the worker
// runs holds it, so that no two bodies ever run side by side, and bodies take it one after the
// other in the order they asked for it. A body that waits for a server gives it up for the wait
// (Yield): the operations of the other queue, which store what the app records, run meanwhile
// instead of waiting behind the request.
//
// The turn is held and given up on one thread: the thread that runs the body. Thread-safe.
class WorkerTurn {
 public:
  WorkerTurn() = default;
  WorkerTurn(const WorkerTurn&) = delete;
  WorkerTurn& operator=(const WorkerTurn&) = delete;

  // Holds `turn` on the calling thread for the scope, once it comes (none: holds nothing). A
  // thread that holds it already goes on holding it.
  class Holding {
   public:
    explicit Holding(WorkerTurn* turn);
    ~Holding();
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

   private:
    WorkerTurn* taken_ = nullptr;  // the turn this took, given up at the end
    WorkerTurn* outer_ = nullptr;  // what the thread held before
  };

  // Gives up the turn the calling thread holds for the scope (when it holds none, nothing
  // happens), and takes it again when the scope ends, after those that asked for it meanwhile.
  class Yield {
   public:
    Yield();
    ~Yield();
    Yield(const Yield&) = delete;
    Yield& operator=(const Yield&) = delete;

   private:
    WorkerTurn* given_;
  };

 private:
  void take();
  void give();

  std::mutex mutex_;
  std::condition_variable served_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace qvx::replay
