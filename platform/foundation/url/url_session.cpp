#include "platform/foundation/url/url_session.h"

#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/worker_pool.h"
#include "platform/foundation/system/app_sandbox.h"
#include "platform/foundation/system/device.h"
#include "platform/foundation/url/url_error.h"
#include "platform/foundation/url/url_local_session_connection.h"
#include "platform/runtime/protocol.h"
#include "platform/time/clock.h"

namespace platform {

namespace {

std::atomic<double> gMetricsDelay{0};

enum class TaskKind { data, upload, download };

constexpr int kMaxRedirects = 16;

}  // namespace

// The state of one task, shared by the task object, its connection and the thread running its
// transfer. A data task that becomes a download task hands this state to the download task.
struct URLTaskState {
  std::uint64_t identifier = 0;
  std::atomic<bool> cancelled{false};
  std::shared_ptr<NSURLSession> session;
  std::shared_ptr<URLSessionEngine> engine;

  // Set by the factory, read by the transfer.
  std::optional<Bytes> uploadData;
  std::optional<std::string> uploadFile;
  bool streamedBody = false;
  bool unreadableResumeData = false;

  std::mutex lock;
  std::condition_variable answered;
  TaskKind kind = TaskKind::data;
  NSURLSessionTaskState state = NSURLSessionTaskState::suspended;
  bool started = false;
  NSURLSessionDataCompletion dataCompletion;
  NSURLSessionDownloadCompletion downloadCompletion;
  std::optional<NSURLSessionAuthChallengeDisposition> answer;
  NSURLCredentialRef credential;
  std::optional<NSURLSessionResponseDisposition> responseAnswer;
  std::optional<Id> redirectAnswer;  // nil: stop at the redirect
  std::shared_ptr<NSURLRequestObject> original;
  std::shared_ptr<NSURLRequestObject> current;
  NSHTTPURLResponseRef response;
  std::optional<NSError> error;
  Id delegate;  // the task's own
  NSURLSessionTaskMetrics metrics;
  Bytes body;  // for a data completion handler
  std::string downloadPath;
  std::FILE* downloadFile = nullptr;
  std::int64_t received = 0;
  std::int64_t sent = 0;
  std::int64_t expectedToSend = 0;
  std::int64_t expectedToReceive = -1;
  std::int64_t bodyLimit = 0;  // 0: none

  // The task's delegate-queue work, run in order (also on a concurrent queue).
  std::deque<std::function<void()>> mailbox;
  bool mailboxScheduled = false;

  bool hasHandler() const { return dataCompletion || downloadCompletion; }
};

struct URLSessionEngine : std::enable_shared_from_this<URLSessionEngine> {
  std::mutex lock;
  Id delegate;
  bool invalidated = false;
  bool invalidateWhenDone = false;
  std::optional<std::string> sessionDescription;
  std::weak_ptr<Object> session;
  std::shared_ptr<OperationQueue> queue;
  NSURLSessionConfiguration configuration;
  std::vector<std::unique_ptr<URLTransferHandle>> idleHandles;
  // Task threads are detached; shutdown() waits for this count (under `lock`) to drop instead of
  // joining them, so a session that lives for the whole process leaves no finished thread behind.
  std::size_t liveThreads = 0;
  std::size_t pendingMail = 0;  // tasks with delegate-queue work scheduled or running
  std::condition_variable threadsDone;
  std::map<std::uint64_t, std::weak_ptr<URLTaskState>> running;
  std::atomic<std::uint64_t> nextIdentifier{1};

  static std::shared_ptr<URLTaskState>& stateOf(NSURLSessionTask& task) { return task.state_; }
  static const std::shared_ptr<URLSessionEngine>& engineOf(NSURLSession& session) {
    return session.engine_;
  }
  static std::shared_ptr<NSURLSessionTask>& taskOf(URLLocalSessionConnection& connection) {
    return connection.task_;
  }

  Id currentDelegate() {
    std::lock_guard guard(lock);
    return delegate;
  }

  // The task's own delegate when it responds to `sel`, else the session's when it does.
  Id targetFor(URLTaskState& state, Sel sel) {
    Id own;
    {
      std::lock_guard guard(state.lock);
      own = state.delegate;
    }
    if (own && own->respondsToSelector(sel)) return own;
    Id shared = currentDelegate();
    if (shared && shared->respondsToSelector(sel)) return shared;
    return nullptr;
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

  void giveBack(std::unique_ptr<URLTransferHandle> handle) {
    std::unique_lock guard(lock);
    if (invalidated || invalidateWhenDone) {
      guard.unlock();
      handle.reset();  // closes its connections
    } else {
      idleHandles.push_back(std::move(handle));
    }
  }

  // Queues `work` for the task on the delegate queue, after the task's earlier work.
  void post(const std::shared_ptr<URLTaskState>& state, std::function<void()> work);
  void drain(const std::shared_ptr<URLTaskState>& state);

  void start(const std::shared_ptr<NSURLSessionTask>& task);
  void run(std::shared_ptr<NSURLSessionTask> task);
  void threadFinished();
  void shutdown();
  NSURLSessionAuthChallengeDisposition askDelegate(const std::shared_ptr<URLTaskState>& state,
                                                   const NSURLAuthenticationChallengeRef& challenge);
  // Sends the redirect to `target` on the delegate queue and waits: the request to send next, or
  // nil (also when the task is cancelled meanwhile).
  Id askRedirect(const std::shared_ptr<URLTaskState>& state, const Id& target, const Id& task,
                 const NSHTTPURLResponseRef& response, const Id& proposed);
  void sendMetrics(const std::shared_ptr<NSURLSessionTask>& task);
  void deliverEnd(const std::shared_ptr<NSURLSessionTask>& task);
};

namespace {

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

Id sessionOf(const URLTaskState& state) { return state.session; }

}  // namespace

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
  {
    std::lock_guard guard(lock);
    ++pendingMail;
  }
  queue->addOperationWithBlock([self = shared_from_this(), state] { self->drain(state); });
}

void URLSessionEngine::drain(const std::shared_ptr<URLTaskState>& state) {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard guard(state->lock);
      if (state->mailbox.empty()) {
        state->mailboxScheduled = false;
        break;
      }
      work = std::move(state->mailbox.front());
      state->mailbox.pop_front();
    }
    // An app callback that throws is reported; the task's later messages still go out.
    runReportingExceptions(work, "a URL session delegate message");
  }
  {
    std::lock_guard guard(lock);
    --pendingMail;
  }
  threadsDone.notify_all();
}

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
  post(state, [target, weakSession, challenge, handler, sel] {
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
  return state->redirectAnswer.value_or(nullptr);
}

void URLSessionEngine::threadFinished() {
  {
    std::lock_guard guard(lock);
    --liveThreads;
  }
  threadsDone.notify_all();
}

void URLSessionEngine::start(const std::shared_ptr<NSURLSessionTask>& task) {
  auto state = task->state_;
  std::lock_guard guard(lock);
  running[state->identifier] = state;
  ++liveThreads;
  try {
    std::thread([self = shared_from_this(), task]() mutable {
      tlsTaskEngine = self.get();
      // run() drops its task reference itself (the task may hold the last reference to its
      // session).
      self->run(std::move(task));
      tlsTaskEngine = nullptr;
      self->threadFinished();
    }).detach();
  } catch (...) {
    --liveThreads;
    running.erase(state->identifier);
    throw;
  }
}

namespace {

// The body of an upload made from the request's stream.
std::optional<Bytes> readStream(const std::shared_ptr<NSInputStream>& stream) {
  if (!stream) return std::nullopt;
  Bytes all;
  for (;;) {
    Bytes chunk = stream->read(64 * 1024);
    if (chunk.empty()) break;
    all.insert(all.end(), chunk.begin(), chunk.end());
  }
  return all;
}

bool isHTTPScheme(const URL& url) { return url.scheme() == "http" || url.scheme() == "https"; }

// A 303, and a 301 or 302 of a POST, go on as a GET without body.
bool redirectTurnsIntoGet(int status, const std::string& method) {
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

}  // namespace

void URLSessionEngine::run(std::shared_ptr<NSURLSessionTask> task) {
  auto connection = create<URLLocalSessionConnection>();
  connection->task_ = task;
  auto state = task->state_;
  task.reset();
  const double started = machTimeToSeconds(machTimeNow());
  std::optional<NSError> failure;
  std::shared_ptr<NSURLRequestObject> request;
  {
    std::lock_guard guard(state->lock);
    request = state->current;
  }
  std::optional<Bytes> streamed;
  if (state->streamedBody && request) streamed = readStream(request->httpBodyStream());

  if (state->cancelled.load()) {
    failure = urlError(NSURLErrorCancelled, urlTextOf(request), "cancelled");
  } else if (state->unreadableResumeData) {
    failure = urlError(NSURLErrorUnknown, "", "the resume data cannot be read");
  } else if (!request) {
    failure = urlError(NSURLErrorBadURL, "", "bad URL");
  } else {
    for (int hop = 0;; ++hop) {
      const NSMutableURLRequest value = request->value();
      const std::string url = request->url() ? value.url().absoluteString() : std::string();
      URLTransferRequest transfer;
      transfer.url = url;
      transfer.method = value.httpMethod();
      transfer.body = value.httpBody();
      if (state->uploadData) transfer.body = state->uploadData;
      if (state->uploadFile) transfer.bodyFile = state->uploadFile;
      if (streamed) transfer.body = streamed;
      transfer.idleTimeout = value.timeoutInterval() == NSURLRequestObject::kDefaultTimeout
                                 ? configuration.timeoutIntervalForRequest
                                 : value.timeoutInterval();
      transfer.resourceTimeout = configuration.timeoutIntervalForResource;
      for (const auto& [name, field] : value.allHTTPHeaderFields().all()) {
        transfer.headers.emplace_back(name, field);
      }
      for (const auto& [name, field] : configuration.httpAdditionalHeaders) {
        if (!value.valueForHTTPHeaderField(name)) transfer.headers.emplace_back(name, field);
      }
      transfer.followRedirects = false;
      {
        std::lock_guard guard(state->lock);
        transfer.maximumBodyBytes = state->bodyLimit;
      }
      auto responseOf = [&](int status, const std::string& version, const HeaderList& headers) {
        HTTPHeaderFields fields;
        for (const auto& [name, field] : headers) fields.add(name, field);
        return std::make_shared<NSHTTPURLResponse>(value.url(), status, version, std::move(fields));
      };
      bool delivered = false;
      transfer.onResponse = [&](int status, const std::string& version, const HeaderList& headers) {
        delivered = true;
        connection->didReceiveResponse(responseOf(status, version, headers));
      };
      // The delegate's request for the next hop, when it was asked (a nil answer makes the
      // redirect answer the final one).
      Id chosen;
      transfer.onRedirect = [&](int status, const std::string& version, const HeaderList& headers,
                                const std::string& location) {
        const Sel sel = Sel::named(url_session_delegate::WillPerformHTTPRedirection::selector);
        const Id target = targetFor(*state, sel);
        const auto next = URL::string(location);
        // Without the method the redirect is followed; one that cannot be fails below.
        if (!target || !next || !isHTTPScheme(*next) || hop + 1 > kMaxRedirects) return false;
        auto proposed = redirectedRequest(request, *next, status);
        if (!proposed) return false;
        chosen = askRedirect(state, target, Id(connection->task_),
                             responseOf(status, version, headers), Id(proposed));
        return chosen == nullptr && !state->cancelled.load();
      };
      transfer.onData = [&](const std::uint8_t* data, std::size_t size) {
        connection->didReceiveData(Bytes(data, data + size));
      };
      transfer.onSendProgress = [&](std::int64_t sentNow, std::int64_t total) {
        std::int64_t delta = 0;
        {
          std::lock_guard guard(state->lock);
          delta = sentNow - state->sent;
          state->sent = sentNow;
        }
        const Sel sel = Sel::named(url_session_delegate::DidSendBodyData::selector);
        auto current = connection->task_;
        if (Id target = targetFor(*state, sel)) {
          post(state, [target, sel, state, current, delta, sentNow, total] {
            msgSend<void>(target, sel, sessionOf(*state), Id(current), delta, sentNow, total);
          });
        }
      };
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
      auto handle = takeHandle();
      auto outcome = performURLTransfer(*handle, transfer, state->cancelled, trustCheck);
      giveBack(std::move(handle));
      {
        std::lock_guard guard(state->lock);
        for (auto& transaction : outcome.metrics.transactionMetrics) {
          state->metrics.transactionMetrics.push_back(std::move(transaction));
        }
      }
      if (!outcome.completed) {
        failure = urlError(outcome.errorCode, url, outcome.errorText);
        break;
      }
      if (!outcome.redirectURL.empty()) {
        auto next = URL::string(outcome.redirectURL);
        if (!next || !isHTTPScheme(*next)) {
          failure = urlError(NSURLErrorUnsupportedURL, url, "unsupported URL");
          break;
        }
        if (hop + 1 > kMaxRedirects) {
          failure = urlError(NSURLErrorHTTPTooManyRedirects, url, "too many HTTP redirects");
          break;
        }
        Id install = chosen ? chosen : Id(redirectedRequest(request, *next, outcome.status));
        if (!install) {
          failure = urlError(NSURLErrorUnknown, url, "the request cannot be copied");
          break;
        }
        if (redirectTurnsIntoGet(outcome.status, value.httpMethod())) {
          streamed.reset();
          state->uploadData.reset();
          state->uploadFile.reset();
        }
        auto current = connection->task_;
        msgSend<void>(current, QVX_SEL("setCurrentRequest:"), install);
        request = current->currentRequest();
        {
          std::lock_guard guard(state->lock);
          ++state->metrics.redirectCount;
        }
        if (!request) {
          failure = urlError(NSURLErrorBadURL, url, "bad URL");
          break;
        }
        continue;
      }
      if (!delivered) transfer.onResponse(outcome.status, outcome.version, outcome.headers);
      if (state->cancelled.load()) {
        failure = urlError(NSURLErrorCancelled, url, "cancelled");
      }
      break;
    }
  }
  {
    std::lock_guard guard(state->lock);
    state->metrics.taskInterval = machTimeToSeconds(machTimeNow()) - started;
  }
  connection->didFinishWithError(failure);
  {
    std::lock_guard guard(lock);
    running.erase(state->identifier);
  }
  state.reset();
  connection.reset();  // its task may hold the last reference to the session
}

void URLSessionEngine::sendMetrics(const std::shared_ptr<NSURLSessionTask>& task) {
  auto state = task->state_;
  std::shared_ptr<const NSURLSessionTaskMetrics> metrics;
  {
    std::lock_guard guard(state->lock);
    metrics = std::make_shared<const NSURLSessionTaskMetrics>(state->metrics);
  }
  const Sel sel = Sel::named(url_session_delegate::DidFinishCollectingMetrics::selector);
  if (Id target = targetFor(*state, sel)) {
    msgSend<void>(target, sel, sessionOf(*state), Id(task), NSURLSessionTaskMetricsRef(metrics));
  }
}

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
    if (!path.empty()) std::remove(path.c_str());
    const Sel doneSel = Sel::named(url_session_delegate::DidCompleteWithError::selector);
    if (Id target = engine->targetFor(*state, doneSel)) {
      msgSend<void>(target, doneSel, sessionOf(*state), Id(task), error);
    }
    if (delay <= 0) {
      std::lock_guard guard(state->lock);
      state->delegate = nullptr;
    }
    std::lock_guard guard(engine->lock);
    if (engine->invalidateWhenDone && engine->running.empty()) engine->delegate = nullptr;
  });
  if (delay > 0) {
    DispatchQueue::global()->asyncAfter(metricsDue, [engine, task, state] {
      engine->post(state, [engine, task, state] {
        engine->sendMetrics(task);
        std::lock_guard guard(state->lock);
        state->delegate = nullptr;
      });
    });
  }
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

// --- the connection -------------------------------------------------------------------------

bool urlLoadingUsesResponseWithoutRewrite() {
  const std::string version = Device::current().systemVersion();
  return std::atoi(version.c_str()) >= 16;
}

namespace {

void responseArrived(URLLocalSessionConnection& self, const NSHTTPURLResponseRef& response);
void dataArrived(URLLocalSessionConnection& self, const Bytes& data);
void taskFinished(URLLocalSessionConnection& self, const std::optional<NSError>& error);

}  // namespace

QVX_DEFINE_CLASS(URLLocalSessionConnection, "__NSCFURLLocalSessionConnection", NSObject) {
  builder.method("task", [](URLLocalSessionConnection& self) -> Id { return self.task_; });
  builder.method("_didReceiveResponse:sniff:",
                 [](URLLocalSessionConnection& self, NSHTTPURLResponseRef response, bool) {
                   responseArrived(self, response);
                 });
  builder.method("_didReceiveResponse:sniff:rewrite:",
                 [](URLLocalSessionConnection& self, NSHTTPURLResponseRef response, bool, bool) {
                   responseArrived(self, response);
                 });
  builder.method("_didReceiveData:",
                 [](URLLocalSessionConnection& self, Bytes data) { dataArrived(self, data); });
  builder.method("_didFinishWithError:",
                 [](URLLocalSessionConnection& self, std::optional<NSError> error) {
                   taskFinished(self, error);
                 });
}

void URLLocalSessionConnection::didReceiveResponse(const NSHTTPURLResponseRef& response) {
  if (urlLoadingUsesResponseWithoutRewrite()) {
    send<void>(QVX_SEL("_didReceiveResponse:sniff:"), response, false);
  } else {
    send<void>(QVX_SEL("_didReceiveResponse:sniff:rewrite:"), response, false, false);
  }
}

void URLLocalSessionConnection::didReceiveData(const Bytes& data) {
  send<void>(QVX_SEL("_didReceiveData:"), data);
}

void URLLocalSessionConnection::didFinishWithError(const std::optional<NSError>& error) {
  send<void>(QVX_SEL("_didFinishWithError:"), error);
}

namespace {

void openDownloadFile(URLTaskState& state) {
  if (state.downloadFile != nullptr) return;
  state.downloadPath = AppSandbox::temporaryDirectory() + "CFNetworkDownload_" +
                       std::to_string(state.identifier) + ".tmp";
  state.downloadFile = std::fopen(state.downloadPath.c_str(), "wb");
  if (state.downloadFile == nullptr) state.downloadPath.clear();
}

// The data task's response answer was "become download": the rest goes to a new download task
// that takes over the task's state.
void becomeDownload(URLLocalSessionConnection& self, URLSessionEngine& engine,
                    const std::shared_ptr<URLTaskState>& state) {
  auto dataTask = URLSessionEngine::taskOf(self);
  auto download = create<NSURLSessionDownloadTask>();
  URLSessionEngine::stateOf(*download) = state;
  {
    std::lock_guard guard(state->lock);
    state->kind = TaskKind::download;
    openDownloadFile(*state);
  }
  URLSessionEngine::taskOf(self) = download;
  const Sel sel = Sel::named(url_session_delegate::DidBecomeDownloadTask::selector);
  if (Id target = engine.targetFor(*state, sel)) {
    engine.post(state, [target, sel, state, dataTask, download] {
      msgSend<void>(target, sel, sessionOf(*state), Id(dataTask), Id(download));
    });
  }
}

void responseArrived(URLLocalSessionConnection& self, const NSHTTPURLResponseRef& response) {
  auto task = URLSessionEngine::taskOf(self);
  if (!task || !response) return;
  auto state = URLSessionEngine::stateOf(*task);
  auto engine = state->engine;
  TaskKind kind;
  bool handler = false;
  {
    std::lock_guard guard(state->lock);
    state->response = response;
    state->expectedToReceive = response->expectedContentLength();
    kind = state->kind;
    handler = state->hasHandler();
    if (kind == TaskKind::download) openDownloadFile(*state);
  }
  if (handler || kind == TaskKind::download) return;
  const Sel sel = Sel::named(url_session_delegate::DidReceiveResponse::selector);
  Id target = engine->targetFor(*state, sel);
  if (!target) return;
  {
    std::lock_guard guard(state->lock);
    state->responseAnswer.reset();
  }
  NSURLSessionResponseCompletion answer = [state](NSURLSessionResponseDisposition how) {
    {
      std::lock_guard guard(state->lock);
      if (state->responseAnswer) return;
      state->responseAnswer = how;
    }
    state->answered.notify_all();
  };
  engine->post(state, [target, sel, state, task, response, answer] {
    msgSend<void>(target, sel, sessionOf(*state), Id(task), response, answer);
  });
  NSURLSessionResponseDisposition how;
  {
    std::unique_lock guard(state->lock);
    state->answered.wait(guard,
                         [&] { return state->responseAnswer || state->cancelled.load(); });
    how = state->responseAnswer.value_or(NSURLSessionResponseDisposition::cancel);
  }
  if (how == NSURLSessionResponseDisposition::allow) return;
  if (how == NSURLSessionResponseDisposition::becomeDownload) {
    becomeDownload(self, *engine, state);
    return;
  }
  state->cancelled.store(true);
}

void dataArrived(URLLocalSessionConnection& self, const Bytes& data) {
  auto task = URLSessionEngine::taskOf(self);
  if (!task) return;
  auto state = URLSessionEngine::stateOf(*task);
  if (state->cancelled.load()) return;  // refused or cancelled: nothing more reaches the app
  auto engine = state->engine;
  TaskKind kind;
  bool handler = false;
  std::int64_t total = 0;
  std::int64_t expected = -1;
  {
    std::lock_guard guard(state->lock);
    state->received += static_cast<std::int64_t>(data.size());
    total = state->received;
    expected = state->expectedToReceive;
    kind = state->kind;
    handler = state->hasHandler();
    if (kind == TaskKind::download) {
      if (state->downloadFile != nullptr) {
        std::fwrite(data.data(), 1, data.size(), state->downloadFile);
      }
    } else if (handler) {
      state->body.insert(state->body.end(), data.begin(), data.end());
    }
  }
  if (handler) return;
  if (kind == TaskKind::download) {
    const Sel sel = Sel::named(url_session_delegate::DidWriteData::selector);
    if (Id target = engine->targetFor(*state, sel)) {
      const auto size = static_cast<std::int64_t>(data.size());
      engine->post(state, [target, sel, state, task, size, total, expected] {
        msgSend<void>(target, sel, sessionOf(*state), Id(task), size, total, expected);
      });
    }
    return;
  }
  const Sel sel = Sel::named(url_session_delegate::DidReceiveData::selector);
  if (Id target = engine->targetFor(*state, sel)) {
    engine->post(state, [target, sel, state, task, data] {
      msgSend<void>(target, sel, sessionOf(*state), Id(task), data);
    });
  }
}

void taskFinished(URLLocalSessionConnection& self, const std::optional<NSError>& error) {
  auto task = URLSessionEngine::taskOf(self);
  if (!task) return;
  auto state = URLSessionEngine::stateOf(*task);
  {
    std::lock_guard guard(state->lock);
    state->error = error;
    if (error) state->response = nullptr;
    state->state = NSURLSessionTaskState::completed;
    if (state->downloadFile != nullptr) {
      std::fclose(state->downloadFile);
      state->downloadFile = nullptr;
      if (error) {
        std::remove(state->downloadPath.c_str());
        state->downloadPath.clear();
      }
    }
  }
  state->engine->deliverEnd(task);
}

}  // namespace

// --- tasks ----------------------------------------------------------------------------------

QVX_DEFINE_CLASS(NSURLSessionTask, "NSURLSessionTask", NSObject) {
  builder.method("resume", [](NSURLSessionTask& self) {
    auto& state = *self.state_;
    bool start = false;
    {
      std::lock_guard guard(state.lock);
      if (state.state != NSURLSessionTaskState::suspended) return;
      state.state = NSURLSessionTaskState::running;
      start = !state.started;
      state.started = true;
    }
    if (start) {
      state.engine->start(std::static_pointer_cast<NSURLSessionTask>(self.self()));
    }
  });
  builder.method("suspend", [](NSURLSessionTask& self) {
    std::lock_guard guard(self.state_->lock);
    if (self.state_->state == NSURLSessionTaskState::running) {
      self.state_->state = NSURLSessionTaskState::suspended;
    }
  });
  builder.method("cancel", [](NSURLSessionTask& self) {
    auto& state = *self.state_;
    bool neverStarted = false;
    {
      std::lock_guard guard(state.lock);
      if (state.state == NSURLSessionTaskState::completed ||
          state.state == NSURLSessionTaskState::canceling) {
        return;
      }
      neverStarted = !state.started;
      state.started = true;
      state.state = NSURLSessionTaskState::canceling;
    }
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

QVX_DEFINE_CLASS(NSURLSessionDataTask, "NSURLSessionDataTask", NSURLSessionTask) {
  builder.method("resume",
                 [](NSURLSessionDataTask& self) { superSend<void>(self, QVX_SEL("resume")); });
}

QVX_DEFINE_CLASS(NSURLSessionUploadTask, "NSURLSessionUploadTask", NSURLSessionDataTask) {
  (void)builder;
}

QVX_DEFINE_CLASS(NSURLSessionDownloadTask, "NSURLSessionDownloadTask", NSURLSessionTask) {
  builder.method("resume",
                 [](NSURLSessionDownloadTask& self) { superSend<void>(self, QVX_SEL("resume")); });
}

std::shared_ptr<NSURLRequestObject> NSURLSessionTask::originalRequest() const {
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
  state_->bodyLimit = bytes > 0 ? bytes : 0;
}

namespace {

constexpr const char* kResumeDataMagic = "QVXRESUMEDATA1";

}  // namespace

Bytes NSURLSessionDownloadTask::resumeDataForRequest(const NSURLRequestObject& request) {
  std::string text = std::string(kResumeDataMagic) + "\n" + request.httpMethod() + "\n";
  auto url = request.url();
  text += (url ? url->absoluteString() : std::string()) + "\n";
  const HTTPHeaderFields fields = request.allHTTPHeaderFields();
  for (const auto& [name, value] : fields.all()) text += name + ": " + value + "\n";
  return Bytes(text.begin(), text.end());
}

namespace {

// The request that resume data encodes, or none when it cannot be read.
std::shared_ptr<NSMutableURLRequestObject> requestFromResumeData(const Bytes& data) {
  std::istringstream in(std::string(data.begin(), data.end()));
  std::string magic;
  std::string method;
  std::string urlText;
  if (!std::getline(in, magic) || magic != kResumeDataMagic || !std::getline(in, method) ||
      !std::getline(in, urlText)) {
    return nullptr;
  }
  auto url = URL::string(urlText);
  if (!url) return nullptr;
  auto request = makeMutableURLRequest(*url);
  if (!request) return nullptr;
  request->setHTTPMethod(method);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(": ");
    if (colon == std::string::npos) return nullptr;
    request->setValue(line.substr(colon + 2), line.substr(0, colon));
  }
  return request;
}

}  // namespace

// --- sessions -------------------------------------------------------------------------------

namespace {

template <class T>
std::shared_ptr<T> newTask(NSURLSession& self, const std::shared_ptr<URLSessionEngine>& engine,
                           std::shared_ptr<NSURLRequestObject> request, TaskKind kind) {
  auto task = create<T>();
  auto state = std::make_shared<URLTaskState>();
  state->identifier = engine->nextIdentifier.fetch_add(1);
  state->kind = kind;
  state->engine = engine;
  state->session = std::static_pointer_cast<NSURLSession>(self.self());
  state->original = request;
  state->current = std::move(request);
  if (state->current) {
    auto body = state->current->httpBody();
    state->expectedToSend = body ? static_cast<std::int64_t>(body->size()) : 0;
  }
  bool invalid = false;
  {
    std::lock_guard guard(engine->lock);
    invalid = engine->invalidated || engine->invalidateWhenDone;
  }
  if (invalid) state->cancelled.store(true);
  URLSessionEngine::stateOf(*task) = std::move(state);
  return task;
}

std::shared_ptr<NSURLRequestObject> requestArgument(const Id& request) {
  return std::dynamic_pointer_cast<NSURLRequestObject>(request);
}

std::shared_ptr<NSURLRequestObject> requestForURL(const URL& url) {
  return std::dynamic_pointer_cast<NSURLRequestObject>(
      NSURLRequestObject::requestWithURL(NSURLRequestObject::staticClass(), url,
                                         NSURLRequestCachePolicy::useProtocolCachePolicy,
                                         NSURLRequestObject::kDefaultTimeout));
}

std::int64_t fileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace

namespace {

Id dataTask(NSURLSession& self, std::shared_ptr<NSURLRequestObject> request,
            NSURLSessionDataCompletion completion) {
  auto task = newTask<NSURLSessionDataTask>(self, URLSessionEngine::engineOf(self),
                                            std::move(request), TaskKind::data);
  URLSessionEngine::stateOf(*task)->dataCompletion = std::move(completion);
  return task;
}

// With `resumeData`, the request is the one the data encodes (none when it cannot be read).
Id downloadTask(NSURLSession& self, std::shared_ptr<NSURLRequestObject> request,
                NSURLSessionDownloadCompletion completion, const Bytes* resumeData = nullptr) {
  if (resumeData != nullptr) request = requestFromResumeData(*resumeData);
  auto task = newTask<NSURLSessionDownloadTask>(self, URLSessionEngine::engineOf(self), request,
                                                TaskKind::download);
  auto& state = URLSessionEngine::stateOf(*task);
  state->unreadableResumeData = resumeData != nullptr && request == nullptr;
  state->downloadCompletion = std::move(completion);
  return task;
}

struct UploadBody {
  std::optional<Bytes> data;
  std::optional<std::string> file;
  bool streamed = false;
};

Id uploadTask(NSURLSession& self, const Id& request, NSURLSessionDataCompletion completion,
              UploadBody body) {
  auto task = newTask<NSURLSessionUploadTask>(self, URLSessionEngine::engineOf(self),
                                              requestArgument(request), TaskKind::upload);
  auto& state = URLSessionEngine::stateOf(*task);
  state->expectedToSend = body.data   ? static_cast<std::int64_t>(body.data->size())
                          : body.file ? fileSize(*body.file)
                                      : -1;
  state->uploadData = std::move(body.data);
  state->uploadFile = std::move(body.file);
  state->streamedBody = body.streamed;
  state->dataCompletion = std::move(completion);
  return task;
}

}  // namespace

QVX_DEFINE_CLASS(NSURLSession, "NSURLSession", NSObject) {
  builder.load([](Class*) {
    using namespace url_session_delegate;
    ProtocolBuilder("NSURLSessionDelegate")
        .optional(DidFinishEventsForBackgroundURLSession::selector,
                  typesOf(DidFinishEventsForBackgroundURLSession::selector))
        .optional("URLSession:didReceiveChallenge:completionHandler:",
                  typesOf("URLSession:didReceiveChallenge:completionHandler:"))
        .registerProtocol();
    ProtocolBuilder("NSURLSessionTaskDelegate")
        .inherits("NSURLSessionDelegate")
        .optional(DidCompleteWithError::selector, typesOf(DidCompleteWithError::selector))
        .optional(DidFinishCollectingMetrics::selector,
                  typesOf(DidFinishCollectingMetrics::selector))
        .optional(DidSendBodyData::selector, typesOf(DidSendBodyData::selector))
        .optional(WillPerformHTTPRedirection::selector,
                  typesOf(WillPerformHTTPRedirection::selector))
        .registerProtocol();
    ProtocolBuilder("NSURLSessionDataDelegate")
        .inherits("NSURLSessionTaskDelegate")
        .optional(DidReceiveResponse::selector, typesOf(DidReceiveResponse::selector))
        .optional(DidReceiveData::selector, typesOf(DidReceiveData::selector))
        .optional(DidBecomeDownloadTask::selector, typesOf(DidBecomeDownloadTask::selector))
        .registerProtocol();
    ProtocolBuilder("NSURLSessionDownloadDelegate")
        .inherits("NSURLSessionTaskDelegate")
        .optional(DidWriteData::selector, typesOf(DidWriteData::selector))
        .optional(DidFinishDownloadingToURL::selector, typesOf(DidFinishDownloadingToURL::selector))
        .registerProtocol();
    ProtocolBuilder("NSURLSessionStreamDelegate").inherits("NSURLSessionTaskDelegate")
        .registerProtocol();
  });
  builder.classMethod("sessionWithConfiguration:",
                      [](Class*, NSURLSessionConfiguration configuration) -> Id {
                        return NSURLSession::make(configuration, nullptr, nullptr);
                      });
  builder.classMethod("sessionWithConfiguration:delegate:delegateQueue:",
                      [](Class*, NSURLSessionConfiguration configuration, Id delegate,
                         std::shared_ptr<OperationQueue> queue) -> Id {
                        return NSURLSession::make(configuration, std::move(delegate),
                                                  std::move(queue));
                      });
  builder.method("delegate", [](NSURLSession& self) -> Id {
    return self.engine_ ? self.engine_->currentDelegate() : nullptr;
  });
  builder.method("dataTaskWithRequest:", [](NSURLSession& self, Id request) -> Id {
    return dataTask(self, requestArgument(request), nullptr);
  });
  builder.method("dataTaskWithRequest:completionHandler:",
                 [](NSURLSession& self, Id request, NSURLSessionDataCompletion completion) -> Id {
                   return dataTask(self, requestArgument(request), std::move(completion));
                 });
  builder.method("dataTaskWithURL:", [](NSURLSession& self, URL url) -> Id {
    return dataTask(self, requestForURL(url), nullptr);
  });
  builder.method("dataTaskWithURL:completionHandler:",
                 [](NSURLSession& self, URL url, NSURLSessionDataCompletion completion) -> Id {
                   return dataTask(self, requestForURL(url), std::move(completion));
                 });
  builder.method("downloadTaskWithRequest:", [](NSURLSession& self, Id request) -> Id {
    return downloadTask(self, requestArgument(request), nullptr);
  });
  builder.method(
      "downloadTaskWithRequest:completionHandler:",
      [](NSURLSession& self, Id request, NSURLSessionDownloadCompletion completion) -> Id {
        return downloadTask(self, requestArgument(request), std::move(completion));
      });
  builder.method("downloadTaskWithURL:", [](NSURLSession& self, URL url) -> Id {
    return downloadTask(self, requestForURL(url), nullptr);
  });
  builder.method("downloadTaskWithURL:completionHandler:",
                 [](NSURLSession& self, URL url, NSURLSessionDownloadCompletion completion) -> Id {
                   return downloadTask(self, requestForURL(url), std::move(completion));
                 });
  builder.method("downloadTaskWithResumeData:", [](NSURLSession& self, Bytes data) -> Id {
    return downloadTask(self, nullptr, nullptr, &data);
  });
  builder.method(
      "downloadTaskWithResumeData:completionHandler:",
      [](NSURLSession& self, Bytes data, NSURLSessionDownloadCompletion completion) -> Id {
        return downloadTask(self, nullptr, std::move(completion), &data);
      });
  builder.method("uploadTaskWithRequest:fromData:",
                 [](NSURLSession& self, Id request, Bytes data) -> Id {
                   return uploadTask(self, request, nullptr, UploadBody{std::move(data), std::nullopt, false});
                 });
  builder.method("uploadTaskWithRequest:fromData:completionHandler:",
                 [](NSURLSession& self, Id request, Bytes data,
                    NSURLSessionDataCompletion completion) -> Id {
                   return uploadTask(self, request, std::move(completion),
                                     UploadBody{std::move(data), std::nullopt, false});
                 });
  builder.method("uploadTaskWithRequest:fromFile:",
                 [](NSURLSession& self, Id request, URL file) -> Id {
                   return uploadTask(self, request, nullptr, UploadBody{std::nullopt, file.path(), false});
                 });
  builder.method("uploadTaskWithRequest:fromFile:completionHandler:",
                 [](NSURLSession& self, Id request, URL file,
                    NSURLSessionDataCompletion completion) -> Id {
                   return uploadTask(self, request, std::move(completion),
                                     UploadBody{std::nullopt, file.path(), false});
                 });
  builder.method("uploadTaskWithStreamedRequest:", [](NSURLSession& self, Id request) -> Id {
    return uploadTask(self, request, nullptr, UploadBody{std::nullopt, std::nullopt, true});
  });
}

std::shared_ptr<NSURLSession> NSURLSession::make(const NSURLSessionConfiguration& configuration,
                                                 Id delegate,
                                                 std::shared_ptr<OperationQueue> queue) {
  auto session = create<NSURLSession>();
  session->configuration_ = configuration;
  if (!queue) {
    queue = OperationQueue::make("com.quorvane.urlsession.delegate");
    queue->setMaxConcurrentOperationCount(1);
  }
  session->delegateQueue_ = std::move(queue);
  session->engine_ = std::make_shared<URLSessionEngine>();
  session->engine_->delegate = std::move(delegate);
  session->engine_->session = session;
  session->engine_->queue = session->delegateQueue_;
  session->engine_->configuration = session->configuration_;
  return session;
}

std::shared_ptr<NSURLSession> NSURLSession::sessionWithConfiguration(
    const NSURLSessionConfiguration& configuration) {
  Id made = msgSend<Id>(staticClass(), QVX_SEL("sessionWithConfiguration:"), configuration);
  return std::dynamic_pointer_cast<NSURLSession>(made);
}

std::shared_ptr<NSURLSession> NSURLSession::sessionWithConfiguration(
    const NSURLSessionConfiguration& configuration, Id delegate,
    std::shared_ptr<OperationQueue> delegateQueue) {
  Id made = msgSend<Id>(staticClass(), QVX_SEL("sessionWithConfiguration:delegate:delegateQueue:"),
                        configuration, std::move(delegate), std::move(delegateQueue));
  return std::dynamic_pointer_cast<NSURLSession>(made);
}

std::shared_ptr<NSURLSession> NSURLSession::sharedSession() {
  static const auto* shared = new std::shared_ptr<NSURLSession>(
      sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration()));
  return *shared;
}

namespace {

// Sends the factory with the handler when there is one, else the one without.
template <class T, class Completion, class... A>
std::shared_ptr<T> sendFactory(NSURLSession* session, std::string_view withHandler,
                               std::string_view without, Completion completion, const A&... args) {
  Id made = completion ? msgSend<Id>(session, Sel::named(withHandler), args..., std::move(completion))
                       : msgSend<Id>(session, Sel::named(without), args...);
  return std::dynamic_pointer_cast<T>(made);
}

}  // namespace

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithRequest(
    const Id& request, NSURLSessionDataCompletion completion) {
  return sendFactory<NSURLSessionDataTask>(this, "dataTaskWithRequest:completionHandler:",
                                           "dataTaskWithRequest:", std::move(completion), request);
}

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithRequest(
    const NSURLRequest& request, NSURLSessionDataCompletion completion) {
  auto object = makeMutableURLRequest(request.url());
  if (object) {
    const NSURLRequest copy = request;
    object->update([&](NSMutableURLRequest& value) {
      value = copy;
      if (!copy.hasTimeoutInterval()) value.setTimeoutInterval(NSURLRequestObject::kDefaultTimeout);
    });
  }
  return dataTaskWithRequest(Id(object), std::move(completion));
}

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithURL(
    const URL& url, NSURLSessionDataCompletion completion) {
  return sendFactory<NSURLSessionDataTask>(this, "dataTaskWithURL:completionHandler:",
                                           "dataTaskWithURL:", std::move(completion), url);
}

std::shared_ptr<NSURLSessionDownloadTask> NSURLSession::downloadTaskWithRequest(
    const Id& request, NSURLSessionDownloadCompletion completion) {
  return sendFactory<NSURLSessionDownloadTask>(this, "downloadTaskWithRequest:completionHandler:",
                                               "downloadTaskWithRequest:", std::move(completion),
                                               request);
}

std::shared_ptr<NSURLSessionDownloadTask> NSURLSession::downloadTaskWithURL(
    const URL& url, NSURLSessionDownloadCompletion completion) {
  return sendFactory<NSURLSessionDownloadTask>(this, "downloadTaskWithURL:completionHandler:",
                                               "downloadTaskWithURL:", std::move(completion), url);
}

std::shared_ptr<NSURLSessionDownloadTask> NSURLSession::downloadTaskWithResumeData(
    const Bytes& resumeData, NSURLSessionDownloadCompletion completion) {
  return sendFactory<NSURLSessionDownloadTask>(
      this, "downloadTaskWithResumeData:completionHandler:", "downloadTaskWithResumeData:",
      std::move(completion), resumeData);
}

std::shared_ptr<NSURLSessionUploadTask> NSURLSession::uploadTaskWithRequest(
    const Id& request, const Bytes& bodyData, NSURLSessionDataCompletion completion) {
  return sendFactory<NSURLSessionUploadTask>(
      this, "uploadTaskWithRequest:fromData:completionHandler:", "uploadTaskWithRequest:fromData:",
      std::move(completion), request, bodyData);
}

std::shared_ptr<NSURLSessionUploadTask> NSURLSession::uploadTaskWithRequestFromFile(
    const Id& request, const URL& fileURL, NSURLSessionDataCompletion completion) {
  return sendFactory<NSURLSessionUploadTask>(
      this, "uploadTaskWithRequest:fromFile:completionHandler:", "uploadTaskWithRequest:fromFile:",
      std::move(completion), request, fileURL);
}

std::shared_ptr<NSURLSessionUploadTask> NSURLSession::uploadTaskWithStreamedRequest(
    const Id& request) {
  Id made = send<Id>(QVX_SEL("uploadTaskWithStreamedRequest:"), request);
  return std::dynamic_pointer_cast<NSURLSessionUploadTask>(made);
}

std::optional<std::string> NSURLSession::sessionDescription() const {
  std::lock_guard guard(engine_->lock);
  return engine_->sessionDescription;
}

void NSURLSession::setSessionDescription(std::optional<std::string> text) {
  std::lock_guard guard(engine_->lock);
  engine_->sessionDescription = std::move(text);
}

void NSURLSession::finishTasksAndInvalidate() {
  std::vector<std::unique_ptr<URLTransferHandle>> idle;
  std::lock_guard guard(engine_->lock);
  engine_->invalidateWhenDone = true;
  idle.swap(engine_->idleHandles);
  idle.clear();
  if (engine_->running.empty()) {
    // Callbacks already queued still see the delegate.
    ++engine_->pendingMail;
    delegateQueue_->addOperationWithBlock([engine = engine_] {
      {
        std::lock_guard inner(engine->lock);
        if (engine->running.empty()) engine->delegate = nullptr;
        --engine->pendingMail;
      }
      engine->threadsDone.notify_all();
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

std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskSeenByNoFactoryForTesting(
    const Id& request, NSURLSessionDataCompletion completion) {
  return std::static_pointer_cast<NSURLSessionDataTask>(
      dataTask(*this, requestArgument(request), std::move(completion)));
}

void NSURLSession::sendBackgroundEventsFinishedForTesting() {
  const Sel sel = Sel::named(url_session_delegate::DidFinishEventsForBackgroundURLSession::selector);
  Id target = engine_->currentDelegate();
  if (!target || !target->respondsToSelector(sel)) return;
  {
    std::lock_guard guard(engine_->lock);
    ++engine_->pendingMail;
  }
  std::weak_ptr<Object> weakSession = engine_->session;
  delegateQueue_->addOperationWithBlock([engine = engine_, target, sel, weakSession] {
    msgSend<void>(target, sel, weakSession.lock());
    {
      std::lock_guard guard(engine->lock);
      --engine->pendingMail;
    }
    engine->threadsDone.notify_all();
  });
}

void NSURLSession::setMetricsDelayForTesting(double seconds) { gMetricsDelay.store(seconds); }

bool NSURLSession::waitUntilTasksEndedForTesting(double seconds) {
  std::unique_lock guard(engine_->lock);
  return engine_->threadsDone.wait_for(
      guard, std::chrono::duration<double>(seconds),
      [&] { return engine_->liveThreads == 0 && engine_->pendingMail == 0; });
}

NSURLSession::~NSURLSession() {
  if (engine_) engine_->shutdown();
}

// --- delegate callback encodings -------------------------------------------------------------

std::string url_session_delegate::typesOf(std::string_view selector) {
  using namespace url_session_delegate;
  using Challenge = void(Object&, Id, NSURLAuthenticationChallengeRef,
                         NSURLSessionChallengeCompletion);
  static const std::map<std::string_view, std::string> table = {
      {DidFinishEventsForBackgroundURLSession::selector,
       rt::MakerFor<DidFinishEventsForBackgroundURLSession::Method*>::types()},
      {DidCompleteWithError::selector, rt::MakerFor<DidCompleteWithError::Method*>::types()},
      {DidFinishCollectingMetrics::selector,
       rt::MakerFor<DidFinishCollectingMetrics::Method*>::types()},
      {DidSendBodyData::selector, rt::MakerFor<DidSendBodyData::Method*>::types()},
      {WillPerformHTTPRedirection::selector,
       rt::MakerFor<WillPerformHTTPRedirection::Method*>::types()},
      {DidReceiveResponse::selector, rt::MakerFor<DidReceiveResponse::Method*>::types()},
      {DidReceiveData::selector, rt::MakerFor<DidReceiveData::Method*>::types()},
      {DidBecomeDownloadTask::selector, rt::MakerFor<DidBecomeDownloadTask::Method*>::types()},
      {DidWriteData::selector, rt::MakerFor<DidWriteData::Method*>::types()},
      {DidFinishDownloadingToURL::selector,
       rt::MakerFor<DidFinishDownloadingToURL::Method*>::types()},
      {"URLSession:didReceiveChallenge:completionHandler:", rt::MakerFor<Challenge*>::types()},
  };
  auto found = table.find(selector);
  return found == table.end() ? std::string() : found->second;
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
