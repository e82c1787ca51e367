/*
 * Runs URL requests on detached threads of their own and hands the outcome to a caller, a
 * completion handler or a delegate. Each path goes through one blocking function that turns a
 * request object into a response with data or an error; the paths differ in which thread runs it
 * and where the result is delivered. The static C++ functions only send runtime messages, and the
 * method bodies registered with the class do the work. A connection shares its state between the
 * caller's threads, the transfer thread and the delivery block, so a cancel from one is seen by
 * the others. Set-up has to come before starting, and a connection starts at most once.
 */
#include "platform/foundation/url/url_connection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/foundation/threads/run_loop.h"
#include "platform/foundation/transfer/url_transfer.h"
#include "platform/foundation/url/url_error.h"

namespace platform {

// `lock` guards the request, delegate, queue and `started` once the connection is in use.
// `cancelled` is atomic instead, so a running transfer can read it without taking the lock.
struct NSURLConnection::State {
  std::mutex lock;
  Id request;
  Id delegate;
  std::shared_ptr<OperationQueue> delegateQueue;
  bool started = false;
  std::atomic<bool> cancelled{false};
};

namespace {

// Transfer threads are detached and counted.
struct TransferThreads {
  std::mutex lock;
  std::condition_variable ended;
  std::size_t live = 0;
};
// Allocated once and never deleted, so a detached thread that ends during process exit still finds
// a valid mutex and condition variable.
TransferThreads& transferThreads() {
  static TransferThreads* const threads = new TransferThreads();
  return *threads;
}

void runDetached(std::function<void()> work) {
  auto& threads = transferThreads();
  {
    std::lock_guard guard(threads.lock);
    // Counted before the thread exists, so a wait that begins right after this function returns
    // already sees the transfer.
    ++threads.live;
  }
  std::thread([work = std::move(work)]() mutable {
    work();
    // Destroys the captured objects before the count falls. Once a waiter sees zero, no transfer
    // thread still holds a request, handler or connection through its work.
    work = nullptr;
    auto& t = transferThreads();
    std::lock_guard guard(t.lock);
    --t.live;
    t.ended.notify_all();
  }).detach();
}

// Holds either a response with its data or an error alone. The delivery code relies on this and
// reads the error whenever there is no response.
struct Result {
  std::shared_ptr<NSHTTPURLResponseObject> response;
  std::optional<Bytes> data;
  std::optional<NSError> error;
};

// Blocks the calling thread until the transfer ends. The HTTP status is not examined here, so a
// completed exchange with status 404 still gives a response and data, not an error.
Result transfer(const Id& requestObject, const std::atomic<bool>& cancelled) {
  Result result;
  // The cast gives null for a null object or one of another class; both end as a bad-URL error, as
  // does a request without a URL.
  const auto request = std::dynamic_pointer_cast<NSURLRequestObject>(requestObject);
  if (!request || !request->url()) {
    result.error = urlLoadingError(NSURLErrorBadURL, "", "bad URL");
    return result;
  }
  const NSMutableURLRequest value = request->value();
  const std::string url = value.url().absoluteString();
  URLTransferRequest transfer;
  transfer.url = url;
  transfer.method = value.httpMethod();
  transfer.body = value.httpBody();
  // The stream is used only when the request has no body of its own. It is drained in chunks of up
  // to 64 KiB, and the whole body is in memory before the transfer begins.
  if (!transfer.body) {
    if (const auto stream = request->httpBodyStream()) {
      Bytes streamed;
      while (stream->hasBytesAvailable()) {
        const Bytes chunk = stream->read(64 * 1024);
        streamed.insert(streamed.end(), chunk.begin(), chunk.end());
      }
      transfer.body = std::move(streamed);
    }
  }
  transfer.idleTimeout = value.timeoutInterval();
  for (const auto& [name, field] : value.allHTTPHeaderFields().all()) {
    transfer.headers.emplace_back(name, field);
  }
  URLTransferHandle handle;
  const URLTransferTrustCheck trustCheck = [](const SecTrustRef& trust, const std::string&, int) {
    return defaultTrustCheck(trust);
  };
  URLTransferOutcome outcome = performURLTransfer(handle, transfer, cancelled, trustCheck);
  if (!outcome.completed) {
    result.error = urlLoadingError(outcome.errorCode, url, outcome.errorText);
    return result;
  }
  HTTPHeaderFields headers;
  // `add` joins repeated names: two Vary fields "a" and "b" become one field "a, b".
  for (const auto& [name, field] : outcome.headers) headers.add(name, field);
  // Falls back to the requested URL when the final one does not parse.
  auto finalURL = URL::string(outcome.finalURL).value_or(value.url());
  result.response = NSHTTPURLResponseObject::make(std::make_shared<const NSHTTPURLResponse>(
      std::move(finalURL), outcome.status, outcome.version, std::move(headers)));
  result.data = std::move(outcome.body);
  return result;
}

// Sends a delegate callback when the delegate responds to it.
template <class... A>
void callDelegate(const Id& delegate, const char* selector, A&&... args) {
  const Sel sel = Sel::named(selector);
  if (delegate && delegate->respondsToSelector(sel)) {
    msgSend<void>(delegate, sel, std::forward<A>(args)...);
  }
}

}  // namespace

QVX_DEFINE_CLASS(NSURLConnection, "NSURLConnection", NSObject) {
  builder.classMethod("sendSynchronousRequest:returningResponse:error:",
                      [](Class*, Id request, Id* response,
                         std::optional<NSError>* error) -> std::optional<Bytes> {
                        // Nothing else can reach this flag, so a synchronous send cannot be
                        // cancelled.
                        const std::atomic<bool> never{false};
                        Result result = transfer(request, never);
                        // Both out-parameters are optional and are written on either outcome:
                        // success clears an old error, failure clears an old response.
                        if (response != nullptr) *response = result.response;
                        if (error != nullptr) *error = result.error;
                        return std::move(result.data);
                      });
  builder.classMethod(
      "sendAsynchronousRequest:queue:completionHandler:",
      [](Class*, Id request, std::shared_ptr<OperationQueue> queue, CompletionHandler handler) {
        runDetached([request = std::move(request), queue = std::move(queue),
                     handler = std::move(handler)]() mutable {
          const std::atomic<bool> never{false};
          auto result = std::make_shared<Result>(transfer(request, never));
          // The transfer has already run by now; without a handler or a queue only its outcome is
          // dropped.
          if (!handler || !queue) return;
          queue->addOperationWithBlock([handler = std::move(handler), result] {
            handler(result->response, std::move(result->data), std::move(result->error));
          });
        });
      });
  builder.classMethod("connectionWithRequest:delegate:",
                      [](Class* cls, Id request, Id delegate) -> Id {
                        // Allocates from the receiving class, so a subclass sent this message gets
                        // an instance of itself.
                        return msgSend<Id>(cls->allocInstance(),
                                           QVX_SEL("initWithRequest:delegate:"),
                                           std::move(request), std::move(delegate));
                      });
  builder.method("initWithRequest:delegate:",
                 [](NSURLConnection& self, Id request, Id delegate) -> Id {
                   self.setUp(request, delegate);
                   self.begin();
                   return self.self();
                 });
  builder.method("initWithRequest:delegate:startImmediately:",
                 [](NSURLConnection& self, Id request, Id delegate, bool startImmediately) -> Id {
                   self.setUp(request, delegate);
                   if (startImmediately) self.begin();
                   return self.self();
                 });
  builder.method("start", [](NSURLConnection& self) { self.begin(); });
  builder.method("cancel", [](NSURLConnection& self) {
    if (!self.state_) return;
    // The flag is set first, so the transfer and any pending delivery see it even while the lock
    // is held elsewhere. Clearing the delegate then ends the connection's hold on it.
    self.state_->cancelled.store(true);
    std::lock_guard guard(self.state_->lock);
    self.state_->delegate = nullptr;
  });
  builder.method("currentRequest", [](const NSURLConnection& self) -> Id {
    if (!self.state_) return nullptr;
    std::lock_guard guard(self.state_->lock);
    return self.state_->request;
  });
  // Gives the same object as `currentRequest`, since only the request passed at set-up is kept.
  builder.method("originalRequest", [](const NSURLConnection& self) -> Id {
    if (!self.state_) return nullptr;
    std::lock_guard guard(self.state_->lock);
    return self.state_->request;
  });
  // The queue is read once, when the transfer has ended; a queue set after that no longer affects
  // the delivery.
  builder.method("setDelegateQueue:",
                 [](NSURLConnection& self, std::shared_ptr<OperationQueue> queue) {
                   if (!self.state_) return;
                   std::lock_guard guard(self.state_->lock);
                   self.state_->delegateQueue = std::move(queue);
                 });
}

std::optional<Bytes> NSURLConnection::sendSynchronousRequest(const Id& request, Id* response,
                                                             std::optional<NSError>* error) {
  return msgSend<std::optional<Bytes>>(staticClass(),
                                       QVX_SEL("sendSynchronousRequest:returningResponse:error:"),
                                       request, response, error);
}

void NSURLConnection::sendAsynchronousRequest(const Id& request,
                                              std::shared_ptr<OperationQueue> queue,
                                              CompletionHandler handler) {
  msgSend<void>(staticClass(), QVX_SEL("sendAsynchronousRequest:queue:completionHandler:"),
                request, std::move(queue), std::move(handler));
}

Id NSURLConnection::connectionWithRequest(const Id& request, const Id& delegate) {
  return msgSend<Id>(staticClass(), QVX_SEL("connectionWithRequest:delegate:"), request, delegate);
}

Id NSURLConnection::initWithRequest(const Id& allocated, const Id& request, const Id& delegate) {
  return msgSend<Id>(allocated, QVX_SEL("initWithRequest:delegate:"), request, delegate);
}

Id NSURLConnection::initWithRequest(const Id& allocated, const Id& request, const Id& delegate,
                                    bool startImmediately) {
  return msgSend<Id>(allocated, QVX_SEL("initWithRequest:delegate:startImmediately:"), request,
                     delegate, startImmediately);
}

// Null before set-up, after a cancel and once the last callback has been sent.
Id NSURLConnection::delegate() const {
  if (!state_) return nullptr;
  std::lock_guard guard(state_->lock);
  return state_->delegate;
}

bool NSURLConnection::waitUntilTransfersEnded(double seconds) {
  auto& threads = transferThreads();
  std::unique_lock guard(threads.lock);
  return threads.ended.wait_for(guard, std::chrono::duration<double>(seconds),
                                [&] { return threads.live == 0; });
}

// Only the first set-up counts; a repeated initialiser leaves the request and delegate as they
// are. No lock is needed because no other thread has the new state yet.
void NSURLConnection::setUp(const Id& request, const Id& delegate) {
  if (state_) return;
  state_ = std::make_shared<State>();
  state_->request = request;
  state_->delegate = delegate;
}

void NSURLConnection::begin() {
  if (!state_) return;
  Id request;
  {
    std::lock_guard guard(state_->lock);
    // Test and set happen under one lock, so two simultaneous starts run one transfer. A
    // connection cancelled before its start never runs.
    if (state_->started || state_->cancelled.load()) return;
    state_->started = true;
    request = state_->request;
  }
  // Taken here, on the starting thread; inside the work below, `current()` would be evaluated on
  // the transfer thread.
  RunLoop* runLoop = &RunLoop::current();
  // This strong reference keeps the connection alive through transfer and delivery, even if the
  // caller drops its own.
  auto connection = std::static_pointer_cast<NSURLConnection>(self());
  runDetached([connection, request, runLoop] {
    const auto state = connection->state_;
    auto result = std::make_shared<Result>(transfer(request, state->cancelled));
    // All callbacks in one block, so they run one at a time and in order.
    auto deliver = [connection, state, result] {
      // Asked again before each callback, so a cancel made inside one callback suppresses the
      // next. It returns a copy and releases the lock, which lets the callback itself call
      // `cancel` without deadlocking.
      const auto delegate = [&state]() -> Id {
        std::lock_guard guard(state->lock);
        return state->cancelled.load() ? nullptr : state->delegate;
      };
      const Id self = connection;
      if (result->response) {
        if (Id d = delegate()) {
          callDelegate(d, "connection:didReceiveResponse:", self, Id(result->response));
        }
        // An empty body skips the data callback, but the finish callback still follows.
        if (Id d = delegate(); d && result->data && !result->data->empty()) {
          callDelegate(d, "connection:didReceiveData:", self, *result->data);
        }
        if (Id d = delegate()) callDelegate(d, "connectionDidFinishLoading:", self);
      } else if (Id d = delegate()) {
        callDelegate(d, "connection:didFailWithError:", self, *result->error);
      }
      // Releases the delegate after the last callback, ending the hold that `setUp` began.
      std::lock_guard guard(state->lock);
      state->delegate = nullptr;
    };
    std::shared_ptr<OperationQueue> queue;
    {
      std::lock_guard guard(state->lock);
      queue = state->delegateQueue;
    }
    if (queue) {
      queue->addOperationWithBlock(std::move(deliver));
    } else {
      runLoop->perform(std::move(deliver));
    }
  });
}

}  // namespace platform
