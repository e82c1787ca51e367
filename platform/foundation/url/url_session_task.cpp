// "NSURLSessionTask": the state every kind of task shares, and its runtime messages.

#include "platform/foundation/url/url_session_internal.h"

namespace platform {

// Moves a task between its states through runtime messages and gives C++ callers typed access to
// the same data. The accessors for requests, delegate and session send the matching message and
// cast the result where needed, while the counters, response, error and state read the shared
// state directly under its lock. "resume" and "cancel" both can hand the task to the engine, and
// the `started` flag, changed under that lock, lets just one of them do so, once.
QVX_DEFINE_CLASS(NSURLSessionTask, "NSURLSessionTask", NSObject) {
  builder.method("resume", [](NSURLSessionTask& self) {
    auto& state = *self.state_;
    bool start = false;
    {
      std::lock_guard guard(state.lock);
      if (state.state != NSURLSessionTaskState::suspended) return;
      state.state = NSURLSessionTaskState::running;
      // True on the first resume alone. After suspend, a second resume sets the state back to
      // running but does not start the engine again.
      start = !state.started;
      state.started = true;
    }
    // The guard's scope has closed by now, so the engine is not entered with `state.lock` held by
    // this thread.
    if (start) {
      state.engine->start(std::static_pointer_cast<NSURLSessionTask>(self.self()));
    }
  });
  builder.method("suspend", [](NSURLSessionTask& self) {
    std::lock_guard guard(self.state_->lock);
    // Any other state is left as it is, so suspending a canceling or completed task cannot bring
    // it back. `started` stays true.
    if (self.state_->state == NSURLSessionTaskState::running) {
      self.state_->state = NSURLSessionTaskState::suspended;
    }
  });
  builder.method("cancel", [](NSURLSessionTask& self) {
    auto& state = *self.state_;
    bool neverStarted = false;
    {
      std::lock_guard guard(state.lock);
      // A repeated cancel, or one after completion, ends here, so completed is not overwritten
      // with canceling.
      if (state.state == NSURLSessionTaskState::completed ||
          state.state == NSURLSessionTaskState::canceling) {
        return;
      }
      neverStarted = !state.started;
      // Claims the start while the lock is held. A resume that arrives later finds the state is no
      // longer suspended and returns.
      state.started = true;
      state.state = NSURLSessionTaskState::canceling;
    }
    // Stored before the notification, so a thread woken through `answered` finds the flag already
    // set.
    state.cancelled.store(true);
    state.answered.notify_all();
    // A task never resumed completes with -999 at once (through its own thread).
    if (neverStarted) {
      state.engine->start(std::static_pointer_cast<NSURLSessionTask>(self.self()));
    }
  });
  builder.method("originalRequest", [](NSURLSessionTask& self) -> Id {
    std::lock_guard guard(self.state_->lock);
    return self.state_->original;
  });
  builder.method("currentRequest", [](NSURLSessionTask& self) -> Id {
    std::lock_guard guard(self.state_->lock);
    return self.state_->current;
  });
  builder.method("setCurrentRequest:", [](NSURLSessionTask& self, Id request) {
    // An object of another class casts to null, and that null then replaces the stored request.
    auto typed = std::dynamic_pointer_cast<NSURLRequestObject>(request);
    std::lock_guard guard(self.state_->lock);
    self.state_->current = std::move(typed);
  });
  builder.method("setDelegate:", [](NSURLSessionTask& self, Id delegate) {
    std::lock_guard guard(self.state_->lock);
    if (self.state_->state == NSURLSessionTaskState::completed) return;  // nothing to hold
    self.state_->delegate = std::move(delegate);
  });
  builder.method("delegate", [](NSURLSessionTask& self) -> Id {
    std::lock_guard guard(self.state_->lock);
    return self.state_->delegate;
  });
  builder.method("session", [](NSURLSessionTask& self) -> Id { return self.state_->session; });
}

std::shared_ptr<NSURLRequestObject> NSURLSessionTask::originalRequest() const {
  // The message returns a plain Id; the cast gives null when the object is not an
  // NSURLRequestObject.
  return std::dynamic_pointer_cast<NSURLRequestObject>(send<Id>(QVX_SEL("originalRequest")));
}

std::shared_ptr<NSURLRequestObject> NSURLSessionTask::currentRequest() const {
  return std::dynamic_pointer_cast<NSURLRequestObject>(send<Id>(QVX_SEL("currentRequest")));
}

void NSURLSessionTask::setCurrentRequest(const Id& request) {
  send<void>(QVX_SEL("setCurrentRequest:"), request);
}

void NSURLSessionTask::setDelegate(Id delegate) {
  send<void>(QVX_SEL("setDelegate:"), std::move(delegate));
}

Id NSURLSessionTask::delegate() const { return send<Id>(QVX_SEL("delegate")); }

std::shared_ptr<NSURLSession> NSURLSessionTask::session() const {
  return std::dynamic_pointer_cast<NSURLSession>(send<Id>(QVX_SEL("session")));
}

std::uint64_t NSURLSessionTask::taskIdentifier() const { return state_->identifier; }

NSURLSessionTaskState NSURLSessionTask::state() const {
  std::lock_guard guard(state_->lock);
  return state_->state;
}

NSHTTPURLResponseRef NSURLSessionTask::response() const {
  std::lock_guard guard(state_->lock);
  return state_->response;
}

std::optional<NSError> NSURLSessionTask::error() const {
  std::lock_guard guard(state_->lock);
  return state_->error;
}

std::int64_t NSURLSessionTask::countOfBytesReceived() const {
  std::lock_guard guard(state_->lock);
  return state_->received;
}

std::int64_t NSURLSessionTask::countOfBytesSent() const {
  std::lock_guard guard(state_->lock);
  return state_->sent;
}

std::int64_t NSURLSessionTask::countOfBytesExpectedToSend() const {
  std::lock_guard guard(state_->lock);
  return state_->expectedToSend;
}

std::int64_t NSURLSessionTask::countOfBytesExpectedToReceive() const {
  std::lock_guard guard(state_->lock);
  return state_->expectedToReceive;
}

void NSURLSessionTask::setResponseBodyLimit(std::int64_t bytes) {
  std::lock_guard guard(state_->lock);
  // Keeps the limit from being negative: 4096 stays 4096, while -1 is stored as 0.
  state_->bodyLimit = bytes > 0 ? bytes : 0;
}
}  // namespace platform
