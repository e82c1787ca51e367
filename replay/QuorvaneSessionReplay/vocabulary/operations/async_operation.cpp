/*
 * Runs an operation's body at most once and tells the queue of the end, whether the body, a cancel
 * or the deadline brings it. start() moves the state from ready to executing, arms the timer and
 * calls execute(); finish() and handleTimeout() both move it to finished. mutex_ guards the state,
 * the timer reference and the two flags that put off the announcement, and is released before the
 * body runs, the timer is invalidated or the queue is told.
 */
#include "replay/QuorvaneSessionReplay/vocabulary/operations/async_operation.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/threads/timer.h"
#include "replay/QuorvaneSessionReplay/vocabulary/operations/worker_turn.h"
#include "replay/QuorvaneSessionReplay/vocabulary/sr_logger.h"

namespace qvx::replay {

namespace {

// The class's name without its namespaces ("SaveSessionsOperation", "GetAllOperation<Event>").
std::string operationClassName(const std::type_info& type) {
  int status = 0;
  // The demangled name is allocated with malloc, hence the free below; on failure it is null and
  // the mangled name stands in.
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  // Drop every qualifier: the text from the start of a name (after "<", "," or a blank that ends
  // a template argument list's separator) up to and including its "::".
  for (auto at = name.find("::"); at != std::string::npos; at = name.find("::")) {
    // "qvx::replay::GetAllOperation<qvx::replay::Event>" loses "qvx::" and "replay::" at the
    // front, then the same two after "<", leaving "GetAllOperation<Event>".
    std::size_t start = name.find_last_of("<,", at);
    start = start == std::string::npos ? 0 : start + 1;
    while (start < at && name[start] == ' ') ++start;
    name.erase(start, at + 2 - start);
  }
  return name;
}

}  // namespace

AsyncOperation::~AsyncOperation() {
  if (auto timer = timeoutTimer_.lock()) timer->invalidate();
}

bool AsyncOperation::isReady() const {
  return state() == OperationState::ready;
}
bool AsyncOperation::isExecuting() const {
  return state() == OperationState::executing;
}
bool AsyncOperation::isFinished() const {
  return state() == OperationState::finished;
}

OperationState AsyncOperation::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

double AsyncOperation::timeoutInterval() const {
  std::lock_guard lock(mutex_);
  return timeoutInterval_;
}

std::shared_ptr<AsyncOperation> AsyncOperation::retainedSelf() {
  return std::static_pointer_cast<AsyncOperation>(weak_from_this().lock());
}

void AsyncOperation::start() {
  // Held until start() returns: whoever started it may let go of it once it has finished.
  const auto self = retainedSelf();
  if (isCancelled()) {
    finish();
    return;
  }
  std::shared_ptr<WorkerTurn> turn;
  {
    std::lock_guard lock(mutex_);
    turn = workerTurn_;
  }
  // Declared after `turn`, so the turn is given up while that pointer still keeps it alive. A null
  // turn holds nothing.
  const WorkerTurn::Holding holding(turn.get());
  if (isCancelled()) {  // cancelled while it waited for its turn
    finish();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (state_ != OperationState::ready) return;  // started already
    state_ = OperationState::executing;
    inExecute_ = true;
  }
  startTimeoutTimer();
  execute();
  bool announce = false;
  {
    // Clearing inExecute_ and reading the flag under one lock settles the race with the deadline:
    // a time-out before this point is announced here, a later one announces itself.
    std::lock_guard lock(mutex_);
    inExecute_ = false;
    announce = announceWhenExecuteReturns_;
  }
  if (announce) announceFinished();
}

void AsyncOperation::finish() {
  std::shared_ptr<platform::Timer> timer;
  bool held = false;
  {
    std::lock_guard lock(mutex_);
    state_ = OperationState::finished;
    timer = timeoutTimer_.lock();
    timeoutTimer_.reset();
    // True only when the deadline has already passed inside execute(); a body that finishes in
    // time announces at once, even from within execute().
    held = announceWhenExecuteReturns_ && inExecute_;
  }
  if (timer) timer->invalidate();
  if (!held) announceFinished();
}

void AsyncOperation::setWorkerTurn(std::shared_ptr<WorkerTurn> turn) {
  std::lock_guard lock(mutex_);
  workerTurn_ = std::move(turn);
}

void AsyncOperation::restartTimeout(double interval) {
  std::shared_ptr<platform::Timer> timer;
  {
    std::lock_guard lock(mutex_);
    if (state_ == OperationState::finished) return;
    timeoutInterval_ = interval;
    timer = timeoutTimer_.lock();
    // Without this reset, startTimeoutTimer() could find the old timer still valid and keep the
    // old deadline.
    timeoutTimer_.reset();
  }
  if (timer) timer->invalidate();
  startTimeoutTimer();
}

void AsyncOperation::startTimeoutTimer() {
  double interval = 0;
  {
    std::lock_guard lock(mutex_);
    const auto current = timeoutTimer_.lock();
    if (current && current->isValid()) return;
    interval = timeoutInterval_;
  }
  // The timer holds the operation weakly: an operation nobody holds any more has nobody to free.
  std::weak_ptr<AsyncOperation> weakSelf = retainedSelf();
  auto timer = platform::Timer::make(interval, false, [weakSelf](platform::Timer&) {
    if (auto self = weakSelf.lock()) self->handleTimeout();
  });
  {
    std::lock_guard lock(mutex_);
    if (state_ == OperationState::finished) return;  // finished meanwhile: no timer
    timeoutTimer_ = timer;
  }
  // The deadline runs on the main run loop because the calling thread goes on into execute() and
  // may sit there past it.
  platform::RunLoop::main().addTimer(timer, platform::kRunLoopCommonModes);
}

void AsyncOperation::handleTimeout() {
  bool announceNow = false;
  {
    std::lock_guard lock(mutex_);
    if (state_ == OperationState::finished) return;  // a timer that fired after finish()
    state_ = OperationState::finished;
    timeoutTimer_.reset();
    announceWhenExecuteReturns_ = inExecute_;
    announceNow = !inExecute_;
  }
  SRLogger::log(LogCategory::operations, "[ \u23F0 ]: " + description() + " timeout reached",
                LogLevel::severe);
  if (announceNow) announceFinished();
}

std::string AsyncOperation::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  // typeid on the polymorphic object gives the subclass's name, not AsyncOperation.
  return "<" + operationClassName(typeid(*this)) + ": " + address + ">";
}

}  // namespace qvx::replay
