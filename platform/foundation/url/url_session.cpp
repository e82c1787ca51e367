#include "platform/foundation/url/url_session.h"

#include <curl/curl.h>
#include <strings.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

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

  // Filled while the transfer runs (its thread only).
  std::optional<std::int64_t> tlsError;
  std::string tlsHost;
  int tlsPort = 0;
  std::string bodyText;
  Bytes received;
  HTTPHeaderFields headers;
  int status = 0;
  std::string version;
  NSURLSessionTaskMetrics metrics;
  bool nextReused = false;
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
  std::vector<CURL*> idleHandles;
  std::map<std::uint64_t, std::thread> threads;
  std::vector<std::uint64_t> finishedThreads;
  std::map<std::uint64_t, std::weak_ptr<URLTaskState>> running;
  std::atomic<std::uint64_t> nextIdentifier{1};

  ~URLSessionEngine() {
    for (CURL* handle : idleHandles) curl_easy_cleanup(handle);
  }

  Id currentDelegate() {
    std::lock_guard guard(lock);
    return delegate;
  }

  CURL* takeHandle() {
    {
      std::lock_guard guard(lock);
      if (!idleHandles.empty()) {
        CURL* handle = idleHandles.back();
        idleHandles.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }

  void start(const std::shared_ptr<NSURLSessionDataTask>& task);
  void run(std::shared_ptr<NSURLSessionDataTask> task, std::shared_ptr<URLTaskState> state);
  void deliver(const std::shared_ptr<NSURLSessionDataTask>& task,
               const std::shared_ptr<URLTaskState>& state, std::optional<Bytes> data);
  void joinFinished();
  void shutdown();
  NSURLSessionAuthChallengeDisposition askDelegate(const std::shared_ptr<URLTaskState>& state,
                                                   const NSURLAuthenticationChallengeRef& challenge);
};

namespace {

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

NSError urlError(std::int64_t code, const NSURLRequest& request, const std::string& detail) {
  ValueDict info;
  info.emplace(NSURLErrorFailingURLStringErrorKey, Value(request.url().absoluteString()));
  if (!detail.empty()) info.emplace(NSLocalizedDescriptionKey, Value(detail));
  return NSError(NSURLErrorDomain, code, std::move(info));
}

std::int64_t errorCodeFor(CURLcode code, const URLTaskState& state) {
  if (state.cancelled.load()) return NSURLErrorCancelled;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return NSURLErrorUnsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
      return NSURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return NSURLErrorCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return NSURLErrorTimedOut;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return NSURLErrorNetworkConnectionLost;
    case CURLE_ABORTED_BY_CALLBACK:
      return NSURLErrorCancelled;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return state.tlsError.value_or(NSURLErrorSecureConnectionFailed);
    default:
      return state.tlsError.value_or(NSURLErrorUnknown);
  }
}

std::int64_t errorCodeFor(SecTrustFailure failure) {
  switch (failure) {
    case SecTrustFailure::expired:
      return NSURLErrorServerCertificateHasBadDate;
    case SecTrustFailure::notYetValid:
      return NSURLErrorServerCertificateNotYetValid;
    case SecTrustFailure::untrusted:
    case SecTrustFailure::hostMismatch:
      return NSURLErrorServerCertificateUntrusted;
    default:
      return NSURLErrorSecureConnectionFailed;
  }
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<URLTaskState*>(user);
  state->received.insert(state->received.end(), data, data + size * count);
  return size * count;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<URLTaskState*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {  // a new response (after a redirect or 1xx)
    state->headers = HTTPHeaderFields();
    const auto space = line.find(' ');
    state->version = line.substr(0, space);
    state->status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
  } else if (const auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    state->headers.add(line.substr(0, colon), value);
  }
  return size * count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<URLTaskState*>(user)->cancelled.load() ? 1 : 0;
}

int onDebug(CURL* handle, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* state = static_cast<URLTaskState*>(user);
  auto& list = state->metrics.transactionMetrics;
  const auto count = static_cast<std::int64_t>(size);
  switch (type) {
    case CURLINFO_TEXT:
      if (std::string_view(data, size).rfind("Re-using existing connection", 0) == 0) {
        state->nextReused = true;
      }
      break;
    case CURLINFO_HEADER_OUT: {
      NSURLSessionTaskTransactionMetrics transaction;
      char* url = nullptr;
      curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
      transaction.requestURL = url != nullptr ? url : "";
      transaction.reusedConnection = state->nextReused;
      state->nextReused = false;
      list.push_back(std::move(transaction));
      list.back().countOfRequestHeaderBytesSent += count;
      break;
    }
    case CURLINFO_DATA_OUT:
      if (!list.empty()) list.back().countOfRequestBodyBytesSent += count;
      break;
    case CURLINFO_HEADER_IN:
      if (!list.empty()) {
        if (std::string_view(data, size).rfind("HTTP/1.1", 0) == 0) {
          list.back().networkProtocolName = "http/1.1";
        } else if (std::string_view(data, size).rfind("HTTP/1.0", 0) == 0) {
          list.back().networkProtocolName = "http/1.0";
        }
        list.back().countOfResponseHeaderBytesReceived += count;
      }
      break;
    case CURLINFO_DATA_IN:
      if (!list.empty()) list.back().countOfResponseBodyBytesReceived += count;
      break;
    default:
      break;
  }
  return 0;
}

// The chain check of a new TLS connection: the delegate decides, else the standard evaluation.
int verifyServerChain(X509_STORE_CTX* ctx, void* user) {
  auto* state = static_cast<URLTaskState*>(user);
  std::vector<SecCertificateRef> certificates;
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  if (auto cert = SecCertificate::fromX509(leaf)) certificates.push_back(std::move(cert));
  if (STACK_OF(X509)* presented = X509_STORE_CTX_get0_untrusted(ctx)) {
    for (int i = 0; i < sk_X509_num(presented); ++i) {
      X509* cert = sk_X509_value(presented, i);
      if (leaf != nullptr && X509_cmp(cert, leaf) == 0) continue;
      if (auto ref = SecCertificate::fromX509(cert)) certificates.push_back(std::move(ref));
    }
  }
  SecTrustRef trust;
  if (SecTrust::create(certificates, SecPolicyCreateSSL(true, state->tlsHost), &trust) !=
      errSecSuccess) {
    state->tlsError = NSURLErrorSecureConnectionFailed;
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  auto challenge = std::make_shared<NSURLAuthenticationChallenge>();
  challenge->protectionSpace.host = state->tlsHost;
  challenge->protectionSpace.port = state->tlsPort;
  challenge->protectionSpace.protocol = "https";
  challenge->protectionSpace.authenticationMethod = NSURLAuthenticationMethodServerTrust;
  challenge->protectionSpace.serverTrust = trust;
  std::shared_ptr<URLTaskState> shared;
  {
    // The engine keeps the task's state alive while its transfer runs.
    std::lock_guard guard(state->engine->lock);
    if (auto found = state->engine->running.find(state->identifier);
        found != state->engine->running.end()) {
      shared = found->second.lock();
    }
  }
  auto disposition = shared ? state->engine->askDelegate(shared, challenge)
                            : NSURLSessionAuthChallengeDisposition::cancelAuthenticationChallenge;
  bool trusted = false;
  if (disposition == NSURLSessionAuthChallengeDisposition::useCredential) {
    std::lock_guard guard(state->lock);
    trusted = state->credential != nullptr;
    if (!trusted) state->tlsError = NSURLErrorServerCertificateUntrusted;
  } else if (disposition == NSURLSessionAuthChallengeDisposition::cancelAuthenticationChallenge) {
    state->tlsError = NSURLErrorCancelled;
  } else {
    trusted = trust->evaluateWithError();
    if (!trusted) state->tlsError = errorCodeFor(trust->lastFailure());
  }
  X509_STORE_CTX_set_error(ctx, trusted ? X509_V_OK : X509_V_ERR_APPLICATION_VERIFICATION);
  return trusted ? 1 : 0;
}

CURLcode onSSLContext(CURL* handle, void* sslContext, void* user) {
  auto* state = static_cast<URLTaskState*>(user);
  char* effective = nullptr;
  curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
  const auto url = URL::string(effective != nullptr ? effective : "");
  state->tlsHost = url ? url->host() : state->request.url().host();
  state->tlsPort = url && url->port() ? *url->port() : 443;
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), verifyServerChain, user);
  return CURLE_OK;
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

void URLSessionEngine::joinFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard guard(lock);
    for (const auto id : finishedThreads) {
      auto found = threads.find(id);
      if (found == threads.end()) continue;
      done.push_back(std::move(found->second));
      threads.erase(found);
    }
    finishedThreads.clear();
  }
  for (auto& thread : done) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

void URLSessionEngine::start(const std::shared_ptr<NSURLSessionDataTask>& task) {
  joinFinished();
  auto state = task->state_;
  std::lock_guard guard(lock);
  running[state->identifier] = state;
  threads.emplace(state->identifier, std::thread([self = shared_from_this(), task, state] {
                    self->run(task, state);
                  }));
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
    CURL* handle = takeHandle();
    curl_easy_reset(handle);
    const std::string url = request.url().absoluteString();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    const double timeout =
        request.hasTimeoutInterval() ? request.timeoutInterval()
                                     : configuration.timeoutIntervalForRequest;
    if (timeout > 0) {
      curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(std::min(timeout, 1e6) * 1000));
      curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(std::max(1.0, std::ceil(std::min(timeout, 1e6)))));
    }
    if (configuration.timeoutIntervalForResource > 0 &&
        configuration.timeoutIntervalForResource < 1e6) {
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(configuration.timeoutIntervalForResource * 1000));
    }
    // Verification stays on; the chain (with the host) is checked by verifyServerChain.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
    // The callback evaluates against the device anchors (loaded once per process); curl need not
    // read the CA bundle for every new connection.
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, state.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, state.get());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, state.get());
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, state.get());
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, onDebug);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, state.get());

    const std::string& method = request.httpMethod();
    const bool withBody = method != "GET" && method != "HEAD" && request.httpBody();
    if (withBody) state->bodyText.assign(request.httpBody()->begin(), request.httpBody()->end());
    if (method == "GET") {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
      if (method == "POST" || withBody) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(state->bodyText.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, state->bodyText.c_str());
      }
      if (method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_slist* headers = nullptr;
    auto addHeader = [&headers](const std::string& name, const std::string& value) {
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    };
    for (const auto& [name, value] : request.allHTTPHeaderFields().all()) {
      if (::strcasecmp(name.c_str(), "Expect") != 0) addHeader(name, value);
    }
    for (const auto& [name, value] : configuration.httpAdditionalHeaders) {
      if (!request.valueForHTTPHeaderField(name) && ::strcasecmp(name.c_str(), "Expect") != 0) {
        addHeader(name, value);
      }
    }
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);

    const CURLcode code = curl_easy_perform(handle);
    long redirects = 0;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
    state->metrics.redirectCount = static_cast<int>(redirects);
    if (code == CURLE_OK && !state->cancelled.load()) {
      char* effective = nullptr;
      curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
      auto finalURL = URL::string(effective != nullptr ? effective : url).value_or(request.url());
      state->response = std::make_shared<NSHTTPURLResponse>(std::move(finalURL), state->status,
                                                            state->version, state->headers);
      data = std::move(state->received);
    } else {
      state->error = urlError(errorCodeFor(code, *state), request, curl_easy_strerror(code));
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    ERR_clear_error();
    std::unique_lock guard(lock);
    if (invalidated || invalidateWhenDone) {
      guard.unlock();
      curl_easy_cleanup(handle);  // closes its connections
    } else {
      idleHandles.push_back(handle);
    }
  }
  state->metrics.taskInterval = machTimeToSeconds(machTimeNow()) - started;
  deliver(task, state, std::move(data));
  {
    std::lock_guard guard(lock);
    running.erase(state->identifier);
    finishedThreads.push_back(state->identifier);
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
    Id target = engine->currentDelegate();
    const Sel metricsSel = QVX_SEL("URLSession:task:didFinishCollectingMetrics:");
    if (target && target->respondsToSelector(metricsSel)) {
      msgSend<void>(target, metricsSel, owner, Id(task), NSURLSessionTaskMetricsRef(metrics));
    }
    if (task->completion_) {
      auto completion = std::move(task->completion_);
      completion(std::move(data), state->response, state->error);
    } else {
      const Sel doneSel = QVX_SEL("URLSession:task:didCompleteWithError:");
      if (target && target->respondsToSelector(doneSel)) {
        msgSend<void>(target, doneSel, owner, Id(task), state->error);
      }
    }
    std::lock_guard guard(engine->lock);
    if (engine->invalidateWhenDone && engine->running.empty()) engine->delegate = nullptr;
  });
}

void URLSessionEngine::shutdown() {
  std::map<std::uint64_t, std::thread> all;
  {
    std::lock_guard guard(lock);
    invalidated = true;
    for (auto& [id, weak] : running) {
      if (auto state = weak.lock()) {
        state->cancelled.store(true);
        state->answered.notify_all();
      }
    }
    all.swap(threads);
    finishedThreads.clear();
  }
  for (auto& [id, thread] : all) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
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

// --- NSURLSession ---------------------------------------------------------------------------

QVX_DEFINE_CLASS(NSURLSession, "NSURLSession", NSObject) {
  builder.classMethod(
      "sessionWithConfiguration:delegate:delegateQueue:",
      [](Class*, NSURLSessionConfiguration configuration, Id delegate,
         std::shared_ptr<DispatchQueue> queue) -> Id {
        initialiseCurlOnce();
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
  std::vector<CURL*> idle;
  std::lock_guard guard(engine_->lock);
  engine_->invalidateWhenDone = true;
  idle.swap(engine_->idleHandles);
  for (CURL* handle : idle) curl_easy_cleanup(handle);
  if (engine_->running.empty()) {
    // Callbacks already queued still see the delegate.
    delegateQueue_->async([engine = engine_] {
      std::lock_guard inner(engine->lock);
      if (engine->running.empty()) engine->delegate = nullptr;
    });
  }
}

void NSURLSession::invalidateAndCancel() {
  std::vector<CURL*> idle;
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
  for (CURL* handle : idle) curl_easy_cleanup(handle);  // closes the idle connections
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
