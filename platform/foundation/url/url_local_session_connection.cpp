// "__NSCFURLLocalSessionConnection": records each event of a task's transfer on the task and
// serves the app (delegate messages and the completion handler on the delegate queue).

#include <cstdlib>

#include "platform/foundation/system/device.h"
#include "platform/foundation/url/url_session_internal.h"

namespace platform {

using namespace url_session_detail;

// `atoi` stops at the first non-digit, so only the major version counts: "16.4" gives 16 and true,
// "15.7" gives 15 and false.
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
  // Evaluated for every response, so the selector follows the version reported at that moment.
  // Both selectors lead to the same function.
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

// Records the response, then may hold up the transfer thread until the delegate decides what
// becomes of it. Returning without setting `cancelled` lets the transfer go on.
void responseArrived(URLLocalSessionConnection& self, const NSHTTPURLResponseRef& response) {
  auto task = URLSessionEngine::taskOf(self);
  if (!task || !response) return;
  auto state = URLSessionEngine::stateOf(*task);
  auto engine = state->engine;
  TaskKind kind;
  bool handler = false;
  {
    // Kind and handler are copied out under the lock, so the decisions below can be made without
    // holding it while the app is called.
    std::lock_guard guard(state->lock);
    state->response = response;
    state->expectedToReceive = response->expectedContentLength();
    kind = state->kind;
    handler = state->hasHandler();
    if (kind == TaskKind::download) openDownloadFile(*state);
  }
  // Tasks with a completion handler and downloads are not put to the delegate; they simply
  // continue.
  if (handler || kind == TaskKind::download) return;
  const Sel sel = Sel::named(url_session_delegate::DidReceiveResponse::selector);
  Id target = engine->targetFor(*state, sel);
  // With no object to answer the selector, the response counts as allowed.
  if (!target) return;
  {
    std::lock_guard guard(state->lock);
    // Must come before the post: clearing it afterwards could erase an answer already given and
    // leave the wait below without one.
    state->responseAnswer.reset();
  }
  // The first answer wins and later calls do nothing. The captured `state` keeps the task's record
  // alive for an answer that arrives late.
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
    // The predicate also tests `cancelled`, so a wake-up after a cancel ends the wait without an
    // answer, which then counts as `cancel`.
    state->answered.wait(guard,
                         [&] { return state->responseAnswer || state->cancelled.load(); });
    how = state->responseAnswer.value_or(NSURLSessionResponseDisposition::cancel);
  }
  if (how == NSURLSessionResponseDisposition::allow) return;
  if (how == NSURLSessionResponseDisposition::becomeDownload) {
    becomeDownload(self, *engine, state);
    return;
  }
  // Reached for `cancel` and any other disposition not handled above. `dataArrived` reads this
  // flag and drops later chunks.
  state->cancelled.store(true);
}

// Counts each chunk, then sends it one way: to the download file, to the body kept for a
// completion handler, or to the delegate.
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
    // A running sum. With 1500 bytes expected, chunks of 1000 and 500 report totals of 1000 and
    // then 1500.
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
      // The body is collected only for a completion handler; a delegate gets the chunks one by one
      // and nothing is kept here.
      state->body.insert(state->body.end(), data.begin(), data.end());
    }
  }
  // A completion handler rules out per-chunk messages, for downloads too.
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
    // Captures a copy of the bytes, since the block may run after the caller's buffer is gone.
    engine->post(state, [target, sel, state, task, data] {
      msgSend<void>(target, sel, sessionOf(*state), Id(task), data);
    });
  }
}

// Settles the task's final state under the lock, then has the engine report it.
void taskFinished(URLLocalSessionConnection& self, const std::optional<NSError>& error) {
  auto task = URLSessionEngine::taskOf(self);
  if (!task) return;
  auto state = URLSessionEngine::stateOf(*task);
  {
    std::lock_guard guard(state->lock);
    state->error = error;
    // A failed task keeps no response, even if one had arrived before the error.
    if (error) state->response = nullptr;
    state->state = NSURLSessionTaskState::completed;
    if (state->downloadFile != nullptr) {
      // Closing flushes buffered bytes, so the file is complete before the end is delivered. After
      // an error the partial file is deleted and its path cleared.
      std::fclose(state->downloadFile);
      state->downloadFile = nullptr;
      if (error) {
        std::remove(state->downloadPath.c_str());
        state->downloadPath.clear();
      }
    }
  }
  // Runs after the lock is released and with the final state already recorded.
  state->engine->deliverEnd(task);
}

}  // namespace

}  // namespace platform
