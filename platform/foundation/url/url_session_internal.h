#pragma once

// What the URL session's parts share inside the library: a task's state, the session's engine that
// runs the tasks, and the task factories of each kind. Not for use outside foundation/url.

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "platform/foundation/url/url_local_session_connection.h"
#include "platform/foundation/url/url_session.h"

namespace platform {

namespace url_session_detail {

enum class TaskKind { data, upload, download };

// Process-wide: how long after a task's end its metrics are sent (see setMetricsDelayForTesting).
inline std::atomic<double> gMetricsDelay{0};

}  // namespace url_session_detail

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
  url_session_detail::TaskKind kind = url_session_detail::TaskKind::data;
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
  // Task threads are detached; shutdown() waits for their count to drop instead of joining them,
  // so a session that lives for the whole process leaves no finished thread behind. The counts
  // live apart from the engine: a thread or a delegate-queue block lets go of the engine before it
  // counts itself out, so whoever waits for that holds the engine's last reference and ends it
  // (with its delegate) on its own thread, never on a detached one after the wait is over.
  struct Counts {
    std::mutex lock;
    std::condition_variable changed;
    std::size_t liveThreads = 0;
    std::size_t pendingMail = 0;  // tasks with delegate-queue work scheduled or running

    void add(std::size_t Counts::*count) {
      std::lock_guard guard(lock);
      ++(this->*count);
    }
    void remove(std::size_t Counts::*count) {
      {
        std::lock_guard guard(lock);
        --(this->*count);
      }
      changed.notify_all();
    }
  };
  const std::shared_ptr<Counts> counts = std::make_shared<Counts>();
  // Drops `engine` (maybe the last reference), then counts the caller out with `count`.
  static void release(std::shared_ptr<URLSessionEngine>& engine, std::size_t Counts::*count);
  // What a delegate-queue block holds: the engine and the task's state (which holds the session).
  // The queue runs copies of a block and keeps it until the operation goes, so the block holds
  // them through one shared slot that it empties for every copy once it has run.
  struct Ticket {
    std::shared_ptr<URLSessionEngine> engine;
    std::shared_ptr<URLTaskState> state;
  };
  std::shared_ptr<Ticket> ticket(std::shared_ptr<URLTaskState> state = nullptr) {
    return std::make_shared<Ticket>(Ticket{shared_from_this(), std::move(state)});
  }
  // Empties `ticket` (maybe the engine's last reference), then counts the block out.
  static void release(Ticket& ticket) {
    ticket.state.reset();
    release(ticket.engine, &Counts::pendingMail);
  }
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
  void shutdown();
  // The session's delegate answers the trust challenge at session level when it can; else the
  // task's own delegate, then the session's, at task level; else the standard evaluation.
  NSURLSessionAuthChallengeDisposition askDelegate(const std::shared_ptr<URLTaskState>& state,
                                                   const Id& task,
                                                   const NSURLAuthenticationChallengeRef& challenge);
  // Sends the redirect to `target` on the delegate queue and waits: the request to send next, or
  // nil (also when the task is cancelled meanwhile).
  Id askRedirect(const std::shared_ptr<URLTaskState>& state, const Id& target, const Id& task,
                 const NSHTTPURLResponseRef& response, const Id& proposed);
  void sendMetrics(const std::shared_ptr<NSURLSessionTask>& task);
  void deliverEnd(const std::shared_ptr<NSURLSessionTask>& task);
};

namespace url_session_detail {

inline Id sessionOf(const URLTaskState& state) { return state.session; }

inline std::shared_ptr<NSURLRequestObject> requestArgument(const Id& request) {
  return std::dynamic_pointer_cast<NSURLRequestObject>(request);
}

// A new suspended task of `kind` on the session, for `request`; already cancelled when the session
// is invalidated.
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

// --- data tasks (url_session_data_task.cpp) ---
Id dataTask(NSURLSession& self, std::shared_ptr<NSURLRequestObject> request,
            NSURLSessionDataCompletion completion);

// --- upload tasks (url_session_upload_task.cpp) ---
struct UploadBody {
  std::optional<Bytes> data;
  std::optional<std::string> file;
  bool streamed = false;
};
Id uploadTask(NSURLSession& self, const Id& request, NSURLSessionDataCompletion completion,
              UploadBody body);
// The body of an upload made from the request's stream.
std::optional<Bytes> readStream(const std::shared_ptr<NSInputStream>& stream);

// --- download tasks (url_session_download_task.cpp) ---
// With `resumeData`, the request is the one the data encodes (none when it cannot be read).
Id downloadTask(NSURLSession& self, std::shared_ptr<NSURLRequestObject> request,
                NSURLSessionDownloadCompletion completion, const Bytes* resumeData = nullptr);
// Opens the task's file in the app's tmp for the body, once (under the task's lock).
void openDownloadFile(URLTaskState& state);
// The data task's response answer was "become download": the rest goes to a new download task
// that takes over the task's state.
void becomeDownload(URLLocalSessionConnection& self, URLSessionEngine& engine,
                    const std::shared_ptr<URLTaskState>& state);

}  // namespace url_session_detail

}  // namespace platform
