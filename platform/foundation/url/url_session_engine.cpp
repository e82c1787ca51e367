// The session's engine: starts each task on a thread of its own, runs its transfer hop by hop,
// asks the delegate (trust, redirects) and sends each task's messages on the delegate queue.

#include <thread>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/worker_pool.h"
#include "platform/foundation/url/url_error.h"
#include "platform/foundation/url/url_session_internal.h"
#include "platform/time/clock.h"

namespace platform {

using namespace url_session_detail;

namespace {

// Runs each task on a detached thread and delivers its messages through a per-task mailbox on the
// delegate queue. A started task goes through one transfer per hop; the transfer's callbacks feed
// the connection and, for trust and redirects, post a question and block the task thread until an
// answer or a cancel wakes it. Thread, connection and queued blocks share the task's state under
// its own lock, while the engine's lock covers the running tasks and the session's delegate.
// Shutdown waits for the thread count to drop, so a thread that was counted in must be counted out
// exactly once.
constexpr int kMaxRedirects = 16;

NSError urlError(std::int64_t code, const std::string& url, const std::string& detail) {
  return urlLoadingError(code, url, detail);
}

std::string urlTextOf(const std::shared_ptr<NSURLRequestObject>& request) {
  if (!request) return {};
  auto url = request->url();
  return url ? url->absoluteString() : std::string();
}

// The engine whose task the current thread runs, if any.
thread_local const URLSessionEngine* tlsTaskEngine = nullptr;

}  // namespace

// Keeps at most one drain scheduled per task. The flag stays set until drain() finds the mailbox
// empty, so work posted meanwhile joins the drain already under way: three quick posts may need
// just one queue operation. Because two drains of one task never overlap, its messages keep their
// order.
void URLSessionEngine::post(const std::shared_ptr<URLTaskState>& state,
                            std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard guard(state->lock);
    state->mailbox.push_back(std::move(work));
    if (!state->mailboxScheduled) {
      state->mailboxScheduled = true;
      schedule = true;
    }
  }
  if (!schedule) return;
  // Counted before the operation is queued, since the block may run at once on another thread and
  // the unsigned count must not be lowered first.
  counts->add(&Counts::pendingMail);
  queue->addOperationWithBlock([ticket = ticket(state)] {
    if (!ticket->engine) return;  // a copy of a block that has run
    ticket->engine->drain(ticket->state);
    release(*ticket);
  });
}

void URLSessionEngine::release(std::shared_ptr<URLSessionEngine>& engine,
                               std::size_t Counts::*count) {
  // The local pointer keeps the counts alive, as the reset may destroy the engine that owns them.
  // Counting out comes last, so a waiter that sees the lower count knows this caller has let go of
  // the engine.
  const std::shared_ptr<Counts> counts = engine->counts;
  engine.reset();
  counts->remove(count);
}

void URLSessionEngine::drain(const std::shared_ptr<URLTaskState>& state) {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard guard(state->lock);
      // The empty check and the clearing of the flag share one critical section. Otherwise a post
      // between them would see the flag still set, schedule nothing and leave its message
      // stranded.
      if (state->mailbox.empty()) {
        state->mailboxScheduled = false;
        break;
      }
      // The work is moved out and run without the lock, because the posted blocks take the same
      // lock themselves.
      work = std::move(state->mailbox.front());
      state->mailbox.pop_front();
    }
    // An app callback that throws is reported; the task's later messages still go out.
    runReportingExceptions(work, "a URL session delegate message");
  }
}

// Blocks the calling task thread until the completion handler is called or the task is cancelled.
// With no delegate to ask it returns default handling without posting anything. A cancel without
// an answer counts as cancelling the challenge, and a rejected protection space is turned into
// default handling, so the caller need not treat it separately.
NSURLSessionAuthChallengeDisposition URLSessionEngine::askDelegate(
    const std::shared_ptr<URLTaskState>& state, const Id& task,
    const NSURLAuthenticationChallengeRef& challenge) {
  const Sel sessionLevel = QVX_SEL("URLSession:didReceiveChallenge:completionHandler:");
  const Sel taskLevel = QVX_SEL("URLSession:task:didReceiveChallenge:completionHandler:");
  Id target = currentDelegate();
  const bool asksSession = target && target->respondsToSelector(sessionLevel);
  if (!asksSession) target = targetFor(*state, taskLevel);
  if (!target) return NSURLSessionAuthChallengeDisposition::performDefaultHandling;
  {
    std::lock_guard guard(state->lock);
    // An answer left from an earlier hop would end the wait below at once, so both fields are
    // cleared before the question is posted.
    state->answer.reset();
    state->credential.reset();
  }
  NSURLSessionChallengeCompletion handler = [state](NSURLSessionAuthChallengeDisposition how,
                                                    NSURLCredentialRef credential) {
    {
      std::lock_guard guard(state->lock);
      // The first answer wins; a handler called twice changes nothing.
      if (state->answer) return;  // answered already
      state->answer = how;
      state->credential = std::move(credential);
    }
    state->answered.notify_all();
  };
  std::weak_ptr<Object> weakSession = session;
  post(state, [target, weakSession, task, challenge, handler, asksSession, sessionLevel,
               taskLevel] {
    Id owner = weakSession.lock();
    try {
      if (asksSession) {
        msgSend<void>(target, sessionLevel, owner, challenge, handler);
      } else {
        msgSend<void>(target, taskLevel, owner, task, challenge, handler);
      }
    } catch (...) {
      // A delegate that throws before answering would leave the task thread waiting, so the
      // challenge is cancelled on its behalf. If it had answered already, that answer stands. The
      // rethrow lets drain() report the exception.
      handler(NSURLSessionAuthChallengeDisposition::cancelAuthenticationChallenge, nullptr);
      throw;
    }
  });
  std::unique_lock guard(state->lock);
  // The predicate also covers an answer given before this wait begins, as well as spurious
  // wakeups.
  state->answered.wait(guard, [&] { return state->answer || state->cancelled.load(); });
  if (!state->answer) return NSURLSessionAuthChallengeDisposition::cancelAuthenticationChallenge;
  if (*state->answer == NSURLSessionAuthChallengeDisposition::rejectProtectionSpace) {
    return NSURLSessionAuthChallengeDisposition::performDefaultHandling;
  }
  return *state->answer;
}

Id URLSessionEngine::askRedirect(const std::shared_ptr<URLTaskState>& state, const Id& target,
                                 const Id& task, const NSHTTPURLResponseRef& response,
                                 const Id& proposed) {
  const Sel sel = Sel::named(url_session_delegate::WillPerformHTTPRedirection::selector);
  {
    std::lock_guard guard(state->lock);
    state->redirectAnswer.reset();
  }
  NSURLSessionRedirectCompletion handler = [state](Id request) {
    {
      std::lock_guard guard(state->lock);
      if (state->redirectAnswer) return;  // answered already
      state->redirectAnswer = std::move(request);
    }
    state->answered.notify_all();
  };
  post(state, [target, sel, state, task, response, proposed, handler] {
    try {
      msgSend<void>(target, sel, sessionOf(*state), task, response, proposed, handler);
    } catch (...) {
      handler(nullptr);  // the redirect answer stands
      throw;
    }
  });
  std::unique_lock guard(state->lock);
  state->answered.wait(guard, [&] { return state->redirectAnswer || state->cancelled.load(); });
  // An empty optional means that a cancel came before any answer, a contained nil that the
  // delegate wants to stop here. Both come back as nil, so onRedirect looks at the cancelled flag
  // to tell them apart.
  return state->redirectAnswer.value_or(nullptr);
}

void URLSessionEngine::start(const std::shared_ptr<NSURLSessionTask>& task) {
  auto state = task->state_;
  // Held until the thread is created, so finish(), which needs this lock to erase the entry,
  // cannot overtake the registration. The map holds the state weakly and does not keep a finished
  // task alive.
  std::lock_guard guard(lock);
  running[state->identifier] = state;
  counts->add(&Counts::liveThreads);
  try {
    std::thread([self = shared_from_this(), task]() mutable {
      tlsTaskEngine = self.get();
      // run() drops its task reference itself (the task may hold the last reference to its
      // session).
      self->run(std::move(task));
      tlsTaskEngine = nullptr;
      release(self, &Counts::liveThreads);
    }).detach();
  } catch (...) {
    // If no thread could be created, both registrations are undone; a count left behind would make
    // shutdown() wait for a thread that never ran.
    counts->remove(&Counts::liveThreads);
    running.erase(state->identifier);
    throw;
  }
}

namespace {

bool isHTTPScheme(const URL& url) { return url.scheme() == "http" || url.scheme() == "https"; }

// A 303, and a 301 or 302 of a POST, go on as a GET without body.
bool redirectTurnsIntoGet(int status, const std::string& method) {
  // A 302 answer to a POST gives true, a 302 to a PUT false. A 307 or 308 gives false for every
  // method, so method and body are kept.
  return status == 303 || ((status == 301 || status == 302) && method == "POST");
}

// The request of the next hop: a mutableCopy of `request` with the new URL; none when the
// request cannot be copied.
std::shared_ptr<NSMutableURLRequestObject> redirectedRequest(
    const std::shared_ptr<NSURLRequestObject>& request, const URL& next, int status) {
  auto copy = std::dynamic_pointer_cast<NSMutableURLRequestObject>(request->mutableCopy());
  if (!copy) return nullptr;
  copy->setURL(next);
  if (redirectTurnsIntoGet(status, request->value().httpMethod())) {
    copy->update([](NSMutableURLRequest& changed) {
      changed.setHTTPMethod("GET");
      changed.setHTTPBody(std::nullopt);
    });
  }
  return copy;
}

// One run of a task on its thread: its request hop by hop (each redirect followed is one more)
// until the answer or a failure. It holds the task only through its connection.
struct TaskRun {
  // A plain reference is enough, because the thread's lambda in start() holds the engine until
  // run() has returned.
  URLSessionEngine& engine;
  std::shared_ptr<URLLocalSessionConnection> connection;
  std::shared_ptr<URLTaskState> state;
  std::shared_ptr<NSURLRequestObject> request;
  // Kept across hops, so a redirect that preserves the method can send the same bytes again
  // without reading the stream twice.
  std::optional<Bytes> streamed;
  std::optional<NSError> failure;

  TaskRun(URLSessionEngine& owner, std::shared_ptr<NSURLSessionTask> task);
  // The task's current request, and the body of a streamed upload.
  void readRequest();
  // Why the task ends before any transfer, if it does.
  std::optional<NSError> failureBeforeTransfer() const;
  // The hops until the answer or a failure (`failure`).
  void transferHops();
  // One hop: true when it installed the request of the next hop.
  bool transferHop(int hop);
  URLTransferRequest transferRequestFor(const NSMutableURLRequest& value,
                                        const std::string& url) const;
  NSHTTPURLResponseRef responseOf(const NSMutableURLRequest& value, int status,
                                  const std::string& version, const HeaderList& headers) const;
  // The transfer's callbacks: the connection's messages, the delegate's redirect answer (in
  // `chosen`; nil makes the redirect answer the final one) and the upload progress.
  void watchTransfer(URLTransferRequest& transfer, const NSMutableURLRequest& value, int hop,
                     bool& delivered, Id& chosen);
  // Asks the delegate about the server's trust, else the standard evaluation.
  URLTransferTrustCheck trustCheck();
  void recordMetrics(URLTransferOutcome& outcome);
  // After a redirect answer: installs the next hop's request (true), else sets `failure`.
  bool followRedirect(int hop, const std::string& url, const NSMutableURLRequest& value,
                      const URLTransferOutcome& outcome, const Id& chosen);
  // Times the task, ends it with `failure` and forgets it.
  void finish(double started);
};

TaskRun::TaskRun(URLSessionEngine& owner, std::shared_ptr<NSURLSessionTask> task)
    : engine(owner), connection(create<URLLocalSessionConnection>()) {
  // The connection holds the run's only lasting reference to the task. As becomeDownload() can
  // replace the task there, later code asks taskOf() each time instead of keeping a pointer.
  URLSessionEngine::taskOf(*connection) = task;
  state = URLSessionEngine::stateOf(*task);
}

void TaskRun::readRequest() {
  {
    std::lock_guard guard(state->lock);
    request = state->current;
  }
  if (state->streamedBody && request) streamed = readStream(request->httpBodyStream());
}

std::optional<NSError> TaskRun::failureBeforeTransfer() const {
  if (state->cancelled.load()) {
    return urlError(NSURLErrorCancelled, urlTextOf(request), "cancelled");
  }
  // Tested before the missing request, because unreadable resume data leaves the request null too
  // and would otherwise be reported as a bad URL.
  if (state->unreadableResumeData) {
    return urlError(NSURLErrorUnknown, "", "the resume data cannot be read");
  }
  if (!request) return urlError(NSURLErrorBadURL, "", "bad URL");
  return std::nullopt;
}

void TaskRun::transferHops() {
  for (int hop = 0; transferHop(hop); ++hop) {
  }
}

URLTransferRequest TaskRun::transferRequestFor(const NSMutableURLRequest& value,
                                               const std::string& url) const {
  const NSURLSessionConfiguration& configuration = engine.configuration;
  URLTransferRequest transfer;
  transfer.url = url;
  transfer.method = value.httpMethod();
  transfer.body = value.httpBody();
  // Later assignments win: upload data replaces the request's own body, and a streamed body
  // replaces both. An upload file travels in a separate field.
  if (state->uploadData) transfer.body = state->uploadData;
  if (state->uploadFile) transfer.bodyFile = state->uploadFile;
  if (streamed) transfer.body = streamed;
  // A request still at the default timeout takes the configuration's value, while a different one
  // overrides it. Setting the default value explicitly cannot be told from leaving it unset.
  transfer.idleTimeout = value.timeoutInterval() == NSURLRequestObject::kDefaultTimeout
                             ? configuration.timeoutIntervalForRequest
                             : value.timeoutInterval();
  transfer.resourceTimeout = configuration.timeoutIntervalForResource;
  for (const auto& [name, field] : value.allHTTPHeaderFields().all()) {
    transfer.headers.emplace_back(name, field);
  }
  for (const auto& [name, field] : configuration.httpAdditionalHeaders) {
    // The request's own field takes precedence, so a session-wide header is added only where the
    // request has none of that name.
    if (!value.valueForHTTPHeaderField(name)) transfer.headers.emplace_back(name, field);
  }
  // Redirects come back to followRedirect(), which applies the limit, the delegate's choice and
  // the change to GET at each hop.
  transfer.followRedirects = false;
  {
    std::lock_guard guard(state->lock);
    transfer.maximumBodyBytes = state->bodyLimit;
  }
  return transfer;
}

NSHTTPURLResponseRef TaskRun::responseOf(const NSMutableURLRequest& value, int status,
                                         const std::string& version,
                                         const HeaderList& headers) const {
  HTTPHeaderFields fields;
  for (const auto& [name, field] : headers) fields.add(name, field);
  return std::make_shared<NSHTTPURLResponse>(value.url(), status, version, std::move(fields));
}

void TaskRun::watchTransfer(URLTransferRequest& transfer, const NSMutableURLRequest& value, int hop,
                            bool& delivered, Id& chosen) {
  // These callbacks refer to locals of transferHop(), so the transfer request must not be used
  // after that call returns.
  transfer.onResponse = [this, &value, &delivered](int status, const std::string& version,
                                                   const HeaderList& headers) {
    delivered = true;
    connection->didReceiveResponse(responseOf(value, status, version, headers));
  };
  transfer.onRedirect = [this, &value, hop, &chosen](int status, const std::string& version,
                                                     const HeaderList& headers,
                                                     const std::string& location) {
    const Sel sel = Sel::named(url_session_delegate::WillPerformHTTPRedirection::selector);
    const Id target = engine.targetFor(*state, sel);
    const auto next = URL::string(location);
    // Without the method the redirect is followed; one that cannot be fails below.
    if (!target || !next || !isHTTPScheme(*next) || hop + 1 > kMaxRedirects) return false;
    auto proposed = redirectedRequest(request, *next, status);
    if (!proposed) return false;
    chosen = engine.askRedirect(state, target, Id(URLSessionEngine::taskOf(*connection)),
                                responseOf(value, status, version, headers), Id(proposed));
    // True only when the delegate itself answered nil. A cancel during the wait gives nil too and
    // must not pass for a choice to stop at the redirect.
    return chosen == nullptr && !state->cancelled.load();
  };
  transfer.onData = [this](const std::uint8_t* data, std::size_t size) {
    connection->didReceiveData(Bytes(data, data + size));
  };
  transfer.onSendProgress = [this](std::int64_t sentNow, std::int64_t total) {
    std::int64_t delta = 0;
    {
      std::lock_guard guard(state->lock);
      // The callback gets a running total, while the delegate also wants the step: after 300
      // bytes, a total of 1000 gives a delta of 700.
      delta = sentNow - state->sent;
      state->sent = sentNow;
    }
    const Sel sel = Sel::named(url_session_delegate::DidSendBodyData::selector);
    auto current = URLSessionEngine::taskOf(*connection);
    if (Id target = engine.targetFor(*state, sel)) {
      // The block takes its own copy of the state pointer, since it may run after finish() has
      // reset the member and the run itself is gone.
      engine.post(state, [target, sel, state = state, current, delta, sentNow, total] {
        msgSend<void>(target, sel, sessionOf(*state), Id(current), delta, sentNow, total);
      });
    }
  };
}

// The callback returns no value to accept the server, or the error code that fails the transfer.
// Choosing to use a credential without supplying one is refused as untrusted; dispositions other
// than that and cancel fall back to the standard evaluation.
URLTransferTrustCheck TaskRun::trustCheck() {
  return [this](const SecTrustRef& trust, const std::string& host,
                int port) -> std::optional<std::int64_t> {
    auto challenge = std::make_shared<NSURLAuthenticationChallenge>();
    challenge->protectionSpace.host = host;
    challenge->protectionSpace.port = port;
    challenge->protectionSpace.protocol = "https";
    challenge->protectionSpace.authenticationMethod = NSURLAuthenticationMethodServerTrust;
    challenge->protectionSpace.serverTrust = trust;
    const auto disposition =
        engine.askDelegate(state, Id(URLSessionEngine::taskOf(*connection)), challenge);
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
}

void TaskRun::recordMetrics(URLTransferOutcome& outcome) {
  std::lock_guard guard(state->lock);
  // Appended rather than assigned, so the transactions of earlier hops stay in the task's metrics.
  for (auto& transaction : outcome.metrics.transactionMetrics) {
    state->metrics.transactionMetrics.push_back(std::move(transaction));
  }
}

bool TaskRun::transferHop(int hop) {
  // A snapshot for this hop: the callbacks hold references to it, and it stays unchanged when
  // followRedirect() replaces the run's request.
  const NSMutableURLRequest value = request->value();
  const std::string url = request->url() ? value.url().absoluteString() : std::string();
  URLTransferRequest transfer = transferRequestFor(value, url);
  bool delivered = false;
  Id chosen;
  watchTransfer(transfer, value, hop, delivered, chosen);
  const URLTransferTrustCheck check = trustCheck();
  auto handle = engine.takeHandle();
  auto outcome = performURLTransfer(*handle, transfer, state->cancelled, check);
  // Returned before the outcome is examined, so a following hop can take the same handle again
  // from the idle list.
  engine.giveBack(std::move(handle));
  recordMetrics(outcome);
  if (!outcome.completed) {
    failure = urlError(outcome.errorCode, url, outcome.errorText);
    return false;
  }
  if (!outcome.redirectURL.empty()) return followRedirect(hop, url, value, outcome, chosen);
  // If the transfer ended without reporting its response, it is delivered now, so the connection
  // has one before it is told of the finish.
  if (!delivered) transfer.onResponse(outcome.status, outcome.version, outcome.headers);
  // A cancel that arrives while the transfer completes still ends the task as cancelled, not as a
  // success.
  if (state->cancelled.load()) {
    failure = urlError(NSURLErrorCancelled, url, "cancelled");
  }
  return false;
}

bool TaskRun::followRedirect(int hop, const std::string& url, const NSMutableURLRequest& value,
                             const URLTransferOutcome& outcome, const Id& chosen) {
  auto next = URL::string(outcome.redirectURL);
  if (!next || !isHTTPScheme(*next)) {
    failure = urlError(NSURLErrorUnsupportedURL, url, "unsupported URL");
    return false;
  }
  // The hop index starts at 0, so hop + 1 is the number of redirects including this one. With the
  // limit of 16, hop 15 may still redirect and hop 16 fails.
  if (hop + 1 > kMaxRedirects) {
    failure = urlError(NSURLErrorHTTPTooManyRedirects, url, "too many HTTP redirects");
    return false;
  }
  // The delegate's request is installed as given; the prepared copy with the new URL serves only
  // when there is none.
  Id install = chosen ? chosen : Id(redirectedRequest(request, *next, outcome.status));
  if (!install) {
    failure = urlError(NSURLErrorUnknown, url, "the request cannot be copied");
    return false;
  }
  // Decided by the status and the method just sent, even when the delegate chose the request. The
  // upload sources must go, because transferRequestFor() would otherwise put the old body back
  // into the GET.
  if (redirectTurnsIntoGet(outcome.status, value.httpMethod())) {
    streamed.reset();
    state->uploadData.reset();
    state->uploadFile.reset();
  }
  auto current = URLSessionEngine::taskOf(*connection);
  msgSend<void>(current, QVX_SEL("setCurrentRequest:"), install);
  // Read back from the task instead of using the installed object, so the next hop sends what the
  // task reports as its current request.
  request = current->currentRequest();
  {
    std::lock_guard guard(state->lock);
    ++state->metrics.redirectCount;
  }
  if (!request) {
    failure = urlError(NSURLErrorBadURL, url, "bad URL");
    return false;
  }
  return true;
}

void TaskRun::finish(double started) {
  {
    std::lock_guard guard(state->lock);
    // Set before the finish is announced, because sendMetrics() sends a copy of the metrics as
    // they stand at that time.
    state->metrics.taskInterval = machTimeToSeconds(machTimeNow()) - started;
  }
  connection->didFinishWithError(failure);
  {
    // The engine's lock is released before the connection below is dropped. That may end the
    // session and lead to shutdown() on this very thread, which takes the same lock.
    std::lock_guard guard(engine.lock);
    engine.running.erase(state->identifier);
  }
  state.reset();
  connection.reset();  // its task may hold the last reference to the session
}

}  // namespace

void URLSessionEngine::run(std::shared_ptr<NSURLSessionTask> task) {
  TaskRun taskRun(*this, std::move(task));
  const double started = machTimeToSeconds(machTimeNow());
  taskRun.readRequest();
  // A task that fails before any transfer still goes through finish(), so its end is reported and
  // its entry in the running map removed.
  taskRun.failure = taskRun.failureBeforeTransfer();
  if (!taskRun.failure) taskRun.transferHops();
  taskRun.finish(started);
}

void URLSessionEngine::sendMetrics(const std::shared_ptr<NSURLSessionTask>& task) {
  auto state = task->state_;
  std::shared_ptr<const NSURLSessionTaskMetrics> metrics;
  {
    std::lock_guard guard(state->lock);
    // The delegate gets an immutable copy, and the message goes out without the lock, so the
    // callback may use the task freely.
    metrics = std::make_shared<const NSURLSessionTaskMetrics>(state->metrics);
  }
  const Sel sel = Sel::named(url_session_delegate::DidFinishCollectingMetrics::selector);
  if (Id target = targetFor(*state, sel)) {
    msgSend<void>(target, sel, sessionOf(*state), Id(task), NSURLSessionTaskMetricsRef(metrics));
  }
}

// Posts the task's closing block behind its earlier messages, so data and progress already queued
// arrive first. The block collects the results under the lock, then calls out without it: the
// file, the metrics, the completion handler and last the completion message.
void URLSessionEngine::deliverEnd(const std::shared_ptr<NSURLSessionTask>& task) {
  auto state = task->state_;
  const double delay = gMetricsDelay.load();
  auto engine = shared_from_this();
  // Delayed metrics are timed from the finish and queued behind the task's end messages.
  const DispatchTime metricsDue = DispatchTime::now() + delay;
  post(state, [engine, task, state, delay] {
    NSURLSessionDataCompletion dataCompletion;
    NSURLSessionDownloadCompletion downloadCompletion;
    std::optional<NSError> error;
    NSHTTPURLResponseRef response;
    Bytes body;
    std::string path;
    TaskKind kind;
    {
      std::lock_guard guard(state->lock);
      // The handlers are moved out of the state, so they run at most once and whatever they
      // captured is freed with this block.
      dataCompletion = std::move(state->dataCompletion);
      downloadCompletion = std::move(state->downloadCompletion);
      error = state->error;
      response = state->response;
      body = std::move(state->body);
      path = state->downloadPath;
      kind = state->kind;
    }
    const bool ok = !error.has_value();
    std::optional<URL> location;
    // A location exists only for a successful download whose file could be opened; otherwise a
    // download handler receives none.
    if (ok && kind == TaskKind::download && !path.empty()) location = URL::fileURLWithPath(path);
    // A download delegate gets the file first, then the metrics; a handler comes after them.
    if (location && !dataCompletion && !downloadCompletion) {
      const Sel sel = Sel::named(url_session_delegate::DidFinishDownloadingToURL::selector);
      if (Id target = engine->targetFor(*state, sel)) {
        msgSend<void>(target, sel, sessionOf(*state), Id(task), *location);
      }
    }
    if (delay <= 0) engine->sendMetrics(task);
    if (dataCompletion) {
      dataCompletion(ok ? std::optional<Bytes>(std::move(body)) : std::nullopt,
                     ok ? response : nullptr, error);
    } else if (downloadCompletion) {
      downloadCompletion(location, ok ? response : nullptr, error);
    }
    // The file lives only until the delegate or the handler has returned, so they must move or
    // open it during their call. It is removed after a failure as well.
    if (!path.empty()) std::remove(path.c_str());
    const Sel doneSel = Sel::named(url_session_delegate::DidCompleteWithError::selector);
    if (Id target = engine->targetFor(*state, doneSel)) {
      msgSend<void>(target, doneSel, sessionOf(*state), Id(task), error);
    }
    // The task's delegate is let go after its last message. With delayed metrics that message is
    // still to come, and targetFor() needs the delegate until then.
    if (delay <= 0) {
      std::lock_guard guard(state->lock);
      state->delegate = nullptr;
    }
    std::lock_guard guard(engine->lock);
    if (engine->invalidateWhenDone && engine->running.empty()) engine->delegate = nullptr;
  });
  if (delay > 0) {
    DispatchQueue::global()->asyncAfter(metricsDue, [engine, task, state] {
      // The timer only posts; the metrics then go out on the delegate queue like the task's other
      // messages.
      engine->post(state, [engine, task, state] {
        engine->sendMetrics(task);
        std::lock_guard guard(state->lock);
        state->delegate = nullptr;
      });
    });
  }
}

void URLSessionEngine::shutdown() {
  {
    std::lock_guard guard(lock);
    // From now on newTask() creates tasks already cancelled, and giveBack() closes handles instead
    // of keeping them.
    invalidated = true;
    for (auto& [id, weak] : running) {
      if (auto state = weak.lock()) {
        state->cancelled.store(true);
        // Wakes a thread waiting in askDelegate() or askRedirect(), which then sees the cancel and
        // gives up its question.
        state->answered.notify_all();
      }
    }
  }
  // Called from one of this engine's task threads (its task held the last reference to the
  // session), that thread is not waited for.
  const std::size_t own = tlsTaskEngine == this ? 1 : 0;
  std::unique_lock guard(counts->lock);
  // The engine's lock is free by now, as ending threads need it to leave the running map. With two
  // threads alive and one of them calling, the wait ends at a count of 1; waiting for 0 would make
  // the caller wait for itself forever.
  counts->changed.wait(guard, [&] { return counts->liveThreads <= own; });
}
}  // namespace platform
