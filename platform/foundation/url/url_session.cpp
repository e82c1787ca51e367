#include "platform/foundation/url/url_session.h"

#include <strings.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/foundation/url/url_error.h"
#include "platform/time/clock.h"

namespace platform {

// The state of one task, shared by the task object and the thread running its transfer.
struct URLTaskState {
  std::uint64_t identifier = 0;
  NSURLRequest request{URL()};
  std::atomic<bool> cancelled{false};

  std::mutex lock;
  std::condition_variable answered;
  NSURLSessionTaskState state = NSURLSessionTaskState::suspended;
  std::optional<NSURLSessionAuthChallengeDisposition> answer;
  NSURLCredentialRef credential;
  NSHTTPURLResponseRef response;
  std::optional<NSError> error;

  Id delegate;                      // the task's own; under `lock`
  NSURLSessionTaskMetrics metrics;  // written by the transfer's thread
  std::shared_ptr<URLSessionEngine> engine;
};

struct URLSessionEngine : std::enable_shared_from_this<URLSessionEngine> {
  std::mutex lock;
  Id delegate;
  bool invalidated = false;
  bool invalidateWhenDone = false;
  std::weak_ptr<Object> session;
  std::shared_ptr<DispatchQueue> queue;
  NSURLSessionConfiguration configuration;
  std::vector<std::unique_ptr<URLTransferHandle>> idleHandles;
  // Task threads are detached; shutdown() waits for this count (under `lock`) to drop instead of
  // joining them, so a session that lives for the whole process leaves no finished thread behind.
  std::size_t liveThreads = 0;
  std::condition_variable threadsDone;
  std::map<std::uint64_t, std::weak_ptr<URLTaskState>> running;
  std::atomic<std::uint64_t> nextIdentifier{1};

  Id currentDelegate() {
    std::lock_guard guard(lock);
    return delegate;
  }

  std::unique_ptr<URLTransferHandle> takeHandle() {
    {
      std::lock_guard guard(lock);
      if (!idleHandles.empty()) {
        auto handle = std::move(idleHandles.back());
        idleHandles.pop_back();
        return handle;
      }
    }
    return std::make_unique<URLTransferHandle>();
  }

  void start(const std::shared_ptr<NSURLSessionDataTask>& task);
  void run(std::shared_ptr<NSURLSessionDataTask> task, std::shared_ptr<URLTaskState> state);
  void deliver(const std::shared_ptr<NSURLSessionDataTask>& task,
               const std::shared_ptr<URLTaskState>& state, std::optional<Bytes> data);
  void threadFinished();
  void shutdown();
  NSURLSessionAuthChallengeDisposition askDelegate(const std::shared_ptr<URLTaskState>& state,
                                                   const NSURLAuthenticationChallengeRef& challenge);
};

namespace {

NSError urlError(std::int64_t code, const NSURLRequest& request, const std::string& detail) {
  return urlLoadingError(code, request.url().absoluteString(), detail);
}

}  // namespace

NSURLSessionAuthChallengeDisposition URLSessionEngine::askDelegate(
    const std::shared_ptr<URLTaskState>& state, const NSURLAuthenticationChallengeRef& challenge) {
  const Sel sel = QVX_SEL("URLSession:didReceiveChallenge:completionHandler:");
  Id target = currentDelegate();
  if (!target || !target->respondsToSelector(sel)) {
    return NSURLSessionAuthChallengeDisposition::performDefaultHandling;
  }
  {
    std::lock_guard guard(state->lock);
    state->answer.reset();
    state->credential.reset();
  }
  NSURLSessionChallengeCompletion handler = [state](NSURLSessionAuthChallengeDisposition how,
                                                    NSURLCredentialRef credential) {
    {
      std::lock_guard guard(state->lock);
      if (state->answer) return;  // answered already
      state->answer = how;
      state->credential = std::move(credential);
    }
    state->answered.notify_all();
  };
  std::weak_ptr<Object> weakSession = session;
  queue->async([target, weakSession, challenge, handler, sel] {
    Id owner = weakSession.lock();
    try {
      msgSend<void>(target, sel, owner, challenge, handler);
    } catch (...) {
      handler(NSURLSessionAuthChallengeDisposition::cancelAuthenticationChallenge, nullptr);
      throw;
    }
  });
  std::unique_lock guard(state->lock);
  state->answered.wait(guard, [&] { return state->answer || state->cancelled.load(); });
  if (!state->answer) return NSURLSessionAuthChallengeDisposition::cancelAuthenticationChallenge;
  if (*state->answer == NSURLSessionAuthChallengeDisposition::rejectProtectionSpace) {
    return NSURLSessionAuthChallengeDisposition::performDefaultHandling;
  }
  return *state->answer;
}

namespace {
// The engine whose task the current thread runs, if any.
thread_local const URLSessionEngine* tlsTaskEngine = nullptr;
}  // namespace

void URLSessionEngine::threadFinished() {
  {
    std::lock_guard guard(lock);
    --liveThreads;
  }
  threadsDone.notify_all();
}

void URLSessionEngine::start(const std::shared_ptr<NSURLSessionDataTask>& task) {
  auto state = task->state_;
  std::lock_guard guard(lock);
  running[state->identifier] = state;
  ++liveThreads;
  try {
    std::thread([self = shared_from_this(), task, state]() mutable {
      tlsTaskEngine = self.get();
      // run() drops its task and state references itself (the task may hold the last reference
      // to its session).
      self->run(std::move(task), std::move(state));
      tlsTaskEngine = nullptr;
      self->threadFinished();
    }).detach();
  } catch (...) {
    --liveThreads;
    running.erase(state->identifier);
    throw;
  }
}

void URLSessionEngine::run(std::shared_ptr<NSURLSessionDataTask> task,
                           std::shared_ptr<URLTaskState> state) {
  const NSURLRequest& request = state->request;
  const std::string scheme = request.url().scheme();
  const double started = machTimeToSeconds(machTimeNow());
  std::optional<Bytes> data;
  if (state->cancelled.load()) {
    state->error = urlError(NSURLErrorCancelled, request, "cancelled");
  } else if (scheme != "http" && scheme != "https") {
    state->error = urlError(NSURLErrorUnsupportedURL, request, "unsupported URL");
  } else {
    auto handle = takeHandle();
    URLTransferRequest transfer;
    transfer.url = request.url().absoluteString();
    transfer.method = request.httpMethod();
    transfer.body = request.httpBody();
    transfer.idleTimeout = request.hasTimeoutInterval() ? request.timeoutInterval()
                                                        : configuration.timeoutIntervalForRequest;
    transfer.resourceTimeout = configuration.timeoutIntervalForResource;
    for (const auto& [name, value] : request.allHTTPHeaderFields().all()) {
      transfer.headers.emplace_back(name, value);
    }
    for (const auto& [name, value] : configuration.httpAdditionalHeaders) {
      if (!request.valueForHTTPHeaderField(name)) transfer.headers.emplace_back(name, value);
    }
    const URLTransferTrustCheck trustCheck =
        [this, &state](const SecTrustRef& trust, const std::string& host,
                       int port) -> std::optional<std::int64_t> {
      auto challenge = std::make_shared<NSURLAuthenticationChallenge>();
      challenge->protectionSpace.host = host;
      challenge->protectionSpace.port = port;
      challenge->protectionSpace.protocol = "https";
      challenge->protectionSpace.authenticationMethod = NSURLAuthenticationMethodServerTrust;
      challenge->protectionSpace.serverTrust = trust;
      const auto disposition = askDelegate(state, challenge);
      if (disposition == NSURLSessionAuthChallengeDisposition::useCredential) {
        std::lock_guard guard(state->lock);
        if (state->credential != nullptr) return std::nullopt;
        return NSURLErrorServerCertificateUntrusted;
      }
      if (disposition == NSURLSessionAuthChallengeDisposition::cancelAuthenticationChallenge) {
        return NSURLErrorCancelled;
      }
      return defaultTrustCheck(trust);
    };
    auto outcome = performURLTransfer(*handle, transfer, state->cancelled, trustCheck);
    state->metrics = std::move(outcome.metrics);
    if (outcome.completed) {
      auto finalURL = URL::string(outcome.finalURL).value_or(request.url());
      HTTPHeaderFields headers;
      for (const auto& [name, value] : outcome.headers) headers.add(name, value);
      state->response = std::make_shared<NSHTTPURLResponse>(std::move(finalURL), outcome.status,
                                                            outcome.version, headers);
      data = std::move(outcome.body);
    } else {
      state->error = urlError(outcome.errorCode, request, outcome.errorText);
    }
    std::unique_lock guard(lock);
    if (invalidated || invalidateWhenDone) {
      guard.unlock();
      handle.reset();  // closes its connections
    } else {
      idleHandles.push_back(std::move(handle));
    }
  }
  state->metrics.taskInterval = machTimeToSeconds(machTimeNow()) - started;
  deliver(task, state, std::move(data));
  {
    std::lock_guard guard(lock);
    running.erase(state->identifier);
  }
  state.reset();
  task.reset();  // may be the last reference to the session
}

void URLSessionEngine::deliver(const std::shared_ptr<NSURLSessionDataTask>& task,
                               const std::shared_ptr<URLTaskState>& state,
                               std::optional<Bytes> data) {
  {
    std::lock_guard guard(state->lock);
    state->state = NSURLSessionTaskState::completed;
  }
  auto metrics = std::make_shared<const NSURLSessionTaskMetrics>(state->metrics);
  auto engine = shared_from_this();
  queue->async([engine, task, state, metrics, data = std::move(data)]() mutable {
    Id owner = engine->session.lock();
    Id own;
    {
      std::lock_guard guard(state->lock);
      own = std::move(state->delegate);
    }
    Id shared = engine->currentDelegate();
    // The task's own delegate first, for each message it responds to.
    auto targetFor = [&](Sel sel) -> Id {
      if (own && own->respondsToSelector(sel)) return own;
      if (shared && shared->respondsToSelector(sel)) return shared;
      return nullptr;
    };
    const Sel metricsSel = QVX_SEL("URLSession:task:didFinishCollectingMetrics:");
    if (Id target = targetFor(metricsSel)) {
      msgSend<void>(target, metricsSel, owner, Id(task), NSURLSessionTaskMetricsRef(metrics));
    }
    if (task->completion_) {
      auto completion = std::move(task->completion_);
      completion(std::move(data), state->response, state->error);
    } else {
      const Sel doneSel = QVX_SEL("URLSession:task:didCompleteWithError:");
      if (Id target = targetFor(doneSel)) {
        msgSend<void>(target, doneSel, owner, Id(task), state->error);
      }
    }
    own.reset();
    std::lock_guard guard(engine->lock);
    if (engine->invalidateWhenDone && engine->running.empty()) engine->delegate = nullptr;
  });
}

void URLSessionEngine::shutdown() {
  std::unique_lock guard(lock);
  invalidated = true;
  for (auto& [id, weak] : running) {
    if (auto state = weak.lock()) {
      state->cancelled.store(true);
      state->answered.notify_all();
    }
  }
  // Called from one of this engine's task threads (its task held the last reference to the
  // session), that thread is not waited for.
  const std::size_t own = tlsTaskEngine == this ? 1 : 0;
  threadsDone.wait(guard, [&] { return liveThreads <= own; });
}

// --- NSURLSessionDataTask -------------------------------------------------------------------

QVX_DEFINE_CLASS(NSURLSessionDataTask, "NSURLSessionDataTask", NSObject) {
  builder.method("resume", [](NSURLSessionDataTask& self) {
    auto& state = *self.state_;
    {
      std::lock_guard guard(state.lock);
      if (state.state != NSURLSessionTaskState::suspended) return;
      state.state = NSURLSessionTaskState::running;
    }
    self.session_->engine_->start(
        std::static_pointer_cast<NSURLSessionDataTask>(self.self()));
  });
  builder.method("cancel", [](NSURLSessionDataTask& self) {
    auto& state = *self.state_;
    bool neverStarted = false;
    {
      std::lock_guard guard(state.lock);
      if (state.state == NSURLSessionTaskState::completed ||
          state.state == NSURLSessionTaskState::canceling) {
        return;
      }
      neverStarted = state.state == NSURLSessionTaskState::suspended;
      state.state = NSURLSessionTaskState::canceling;
    }
    state.cancelled.store(true);
    state.answered.notify_all();
    // A task never resumed completes with -999 at once (through its own thread).
    if (neverStarted) {
      self.session_->engine_->start(std::static_pointer_cast<NSURLSessionDataTask>(self.self()));
    }
  });
}

std::uint64_t NSURLSessionDataTask::taskIdentifier() const { return state_->identifier; }

NSURLSessionTaskState NSURLSessionDataTask::state() const {
  std::lock_guard guard(state_->lock);
  return state_->state;
}

const NSURLRequest& NSURLSessionDataTask::originalRequest() const { return state_->request; }

NSHTTPURLResponseRef NSURLSessionDataTask::response() const {
  std::lock_guard guard(state_->lock);
  return state_->response;
}

std::optional<NSError> NSURLSessionDataTask::error() const {
  std::lock_guard guard(state_->lock);
  return state_->error;
}

void NSURLSessionDataTask::setDelegate(Id delegate) {
  std::lock_guard guard(state_->lock);
  if (state_->state == NSURLSessionTaskState::completed) return;  // ended: nothing to hold
  state_->delegate = std::move(delegate);
}

Id NSURLSessionDataTask::delegate() const {
  std::lock_guard guard(state_->lock);
  return state_->delegate;
}

// --- NSURLSession ---------------------------------------------------------------------------

QVX_DEFINE_CLASS(NSURLSession, "NSURLSession", NSObject) {
  builder.classMethod(
      "sessionWithConfiguration:delegate:delegateQueue:",
      [](Class*, NSURLSessionConfiguration configuration, Id delegate,
         std::shared_ptr<DispatchQueue> queue) -> Id {
        auto session = create<NSURLSession>();
        session->configuration_ = configuration;
        session->delegateQueue_ =
            queue ? std::move(queue) : DispatchQueue::make("com.quorvane.urlsession.delegate");
        session->engine_ = std::make_shared<URLSessionEngine>();
        session->engine_->delegate = std::move(delegate);
        session->engine_->session = session;
        session->engine_->queue = session->delegateQueue_;
        session->engine_->configuration = session->configuration_;
        return session;
      });
  builder.method(
      "dataTaskWithRequest:completionHandler:",
      [](NSURLSession& self, NSURLRequest request, NSURLSessionDataCompletion completion) -> Id {
        auto task = create<NSURLSessionDataTask>();
        task->state_ = std::make_shared<URLTaskState>();
        task->state_->identifier = self.engine_->nextIdentifier.fetch_add(1);
        if (!request.hasTimeoutInterval()) {
          request.setTimeoutInterval(self.configuration_.timeoutIntervalForRequest);
        }
        task->state_->request = std::move(request);
        task->state_->engine = self.engine_;
        task->session_ = std::static_pointer_cast<NSURLSession>(self.self());
        task->completion_ = std::move(completion);
        bool invalid = false;
        {
          std::lock_guard guard(self.engine_->lock);
          invalid = self.engine_->invalidated || self.engine_->invalidateWhenDone;
        }
        if (invalid) task->state_->cancelled.store(true);
        return task;
      });
}

std::shared_ptr<NSURLSession> NSURLSession::sessionWithConfiguration(
    const NSURLSessionConfiguration& configuration, Id delegate,
    std::shared_ptr<DispatchQueue> delegateQueue) {
  Id made = msgSend<Id>(staticClass(), QVX_SEL("sessionWithConfiguration:delegate:delegateQueue:"),
                        configuration, std::move(delegate), std::move(delegateQueue));
  return std::dynamic_pointer_cast<NSURLSession>(made);
}

std::shared_ptr<NSURLSession> NSURLSession::sharedSession() {
  static const auto* shared = new std::shared_ptr<NSURLSession>(
      sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration()));
  return *shared;
}

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithRequest(
    const NSURLRequest& request, NSURLSessionDataCompletion completion) {
  Id made = send<Id>(QVX_SEL("dataTaskWithRequest:completionHandler:"), request,
                     std::move(completion));
  return std::dynamic_pointer_cast<NSURLSessionDataTask>(made);
}

Id NSURLSession::delegate() const { return engine_ ? engine_->currentDelegate() : nullptr; }

void NSURLSession::finishTasksAndInvalidate() {
  std::vector<std::unique_ptr<URLTransferHandle>> idle;
  std::lock_guard guard(engine_->lock);
  engine_->invalidateWhenDone = true;
  idle.swap(engine_->idleHandles);
  idle.clear();
  if (engine_->running.empty()) {
    // Callbacks already queued still see the delegate.
    delegateQueue_->async([engine = engine_] {
      std::lock_guard inner(engine->lock);
      if (engine->running.empty()) engine->delegate = nullptr;
    });
  }
}

void NSURLSession::invalidateAndCancel() {
  std::vector<std::unique_ptr<URLTransferHandle>> idle;
  {
    std::lock_guard guard(engine_->lock);
    idle.swap(engine_->idleHandles);
    engine_->invalidated = true;
    for (auto& [id, weak] : engine_->running) {
      if (auto state = weak.lock()) {
        state->cancelled.store(true);
        state->answered.notify_all();
      }
    }
  }
  idle.clear();  // closes the idle connections
  finishTasksAndInvalidate();
}

NSURLSession::~NSURLSession() {
  if (engine_) engine_->shutdown();
}

// --- challenges ------------------------------------------------------------------------------

std::string NSURLAuthenticationChallenge::description() const {
  return "<NSURLAuthenticationChallenge: " + protectionSpace.authenticationMethod + " " +
         protectionSpace.host + ":" + std::to_string(protectionSpace.port) + ">";
}

std::shared_ptr<const NSURLCredential> NSURLCredential::credentialForTrust(SecTrustRef trust) {
  if (!trust) return nullptr;
  auto credential = std::make_shared<NSURLCredential>();
  credential->trust = std::move(trust);
  return credential;
}

}  // namespace platform
