/*
 * Races a data task against a timer so that the caller's completion runs once. Both sides share a
 * DeadlineState: whoever calls take() first gets the completion, and the other finds it empty and
 * does nothing. The error of a missed deadline carries its own userInfo key, which tells it from
 * other time-outs.
 */
#include "agent/ios-core/Communication/URLSession/request_deadline.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/transfer/url_transfer.h"

namespace qvx {

namespace {

// Marks the time-out of a deadline among the time-outs (its value: the deadline's seconds).
constexpr const char* kRequestDeadlineKey = "QVXRequestDeadline";

// What the task's completion and the deadline share: the caller's completion, taken by whichever
// comes first.
struct DeadlineState {
  std::mutex lock;
  platform::NSURLSessionDataCompletion completion;
  // Weak, because the task's handler holds this state: a strong pointer would close a cycle.
  std::weak_ptr<platform::NSURLSessionDataTask> task;

  platform::NSURLSessionDataCompletion take() {
    std::lock_guard guard(lock);
    // Emptying the field under the lock gives the completion to one of two concurrent callers and
    // null to the other; it is then called with the lock released.
    return std::exchange(completion, nullptr);
  }
};

}  // namespace

std::shared_ptr<platform::NSURLSessionDataTask> dataTaskWithDeadline(
    platform::NSURLSession& session, const platform::NSURLRequest& request, double deadlineSeconds,
    platform::NSURLSessionDataCompletion completion) {
  auto state = std::make_shared<DeadlineState>();
  state->completion = std::move(completion);
  auto task = session.dataTaskWithRequest(
      request, [state](std::optional<platform::Bytes> data, platform::NSHTTPURLResponseRef response,
                       std::optional<platform::NSError> error) {
        if (auto completion = state->take()) {
          completion(std::move(data), std::move(response), std::move(error));
        }
      });
  // Set before the timer is armed and before the caller can resume the task.
  state->task = task;
  platform::DispatchQueue::global()->asyncAfter(
      deadlineSeconds, [state, url = request.url(), deadlineSeconds] {
        // The pending block keeps the state until the deadline even when the task ended early, but
        // the caller's completion has left it by then.
        auto completion = state->take();
        if (!completion) return;  // the task ended in time
        // The completion is already taken, so the error that cancel() brings about finds nothing
        // to call.
        if (auto task = state->task.lock()) task->cancel();
        completion(std::nullopt, nullptr, requestDeadlineError(url, deadlineSeconds));
      });
  return task;
}

platform::NSError requestDeadlineError(const platform::URL& url, double deadlineSeconds) {
  char seconds[32];
  // "%g" drops trailing zeros: 30.0 reads "30" and 2.5 reads "2.5".
  std::snprintf(seconds, sizeof seconds, "%g", deadlineSeconds);
  platform::ValueDict info;
  info.emplace(platform::NSURLErrorFailingURLStringErrorKey, platform::Value(url.absoluteString()));
  info.emplace(platform::NSLocalizedDescriptionKey,
               platform::Value("The request did not end within " + std::string(seconds) +
                               " seconds"));
  info.emplace(kRequestDeadlineKey, platform::Value(deadlineSeconds));
  return platform::NSError(platform::NSURLErrorDomain, platform::NSURLErrorTimedOut,
                           std::move(info));
}

bool isRequestDeadlineError(const platform::NSError& error) {
  return error.domain() == platform::NSURLErrorDomain &&
         error.code() == platform::NSURLErrorTimedOut &&
         error.userInfo().find(kRequestDeadlineKey) != error.userInfo().end();
}

std::string requestDeadlineText(const platform::URL& url, const platform::NSError& error) {
  return "Request to " + url.absoluteString() + " cancelled: " + error.localizedDescription();
}

}  // namespace qvx
