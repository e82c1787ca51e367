/*
 * Turns a resumed task into a transfer on a new thread and hands the outcome to the session's
 * queue. resume() calls start(), which files the thread and the task under one identifier in two
 * maps guarded by lock_. The thread erases its own running_ entry at the end; its thread object
 * stays in threads_ until a later start or the destructor joins it.
 */
#include "platform/foundation/host/host_url_session.h"

#include <utility>
#include <vector>

namespace platform {

std::shared_ptr<HostURLSession> HostURLSession::make(HostChallengeHandler handler) {
  std::shared_ptr<HostURLSession> session(new HostURLSession());
  session->handler_ = std::move(handler);
  session->queue_ = DispatchQueue::make("com.quorvane.host.urlsession");
  return session;
}

HostURLSession::~HostURLSession() {
  std::map<std::uint64_t, std::thread> threads;
  {
    std::lock_guard guard(lock_);
    for (auto& [id, weak] : running_) {
      if (auto task = weak.lock()) task->cancel();
    }
    // Moved out so that lock_ is free during the joins: a finishing thread needs it to leave
    // running_, and joining under the lock would deadlock.
    threads.swap(threads_);
  }
  for (auto& [id, thread] : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

std::shared_ptr<HostURLTask> HostURLSession::dataTask(URLTransferRequest request,
                                                      HostURLCompletion completion) {
  auto task = std::make_shared<HostURLTask>();
  task->session_ = weak_from_this();
  task->request_ = std::move(request);
  task->request_.bodyFile.reset();
  task->completion_ = std::move(completion);
  return task;
}

std::shared_ptr<HostURLTask> HostURLSession::uploadTask(URLTransferRequest request,
                                                        const std::string& file,
                                                        HostURLCompletion completion) {
  auto task = dataTask(std::move(request), std::move(completion));
  task->request_.body.reset();
  task->request_.bodyFile = file;
  return task;
}

void HostURLTask::resume() {
  // A second resume() does nothing. If the session is already gone, no transfer starts.
  if (resumed_.exchange(true)) return;
  if (auto session = session_.lock()) session->start(shared_from_this());
}

void HostURLSession::start(const std::shared_ptr<HostURLTask>& task) {
  std::lock_guard guard(lock_);
  // Threads of finished transfers are joined as new ones start.
  for (auto it = threads_.begin(); it != threads_.end();) {
    // An identifier absent from running_ means its thread has already done its last work under
    // lock_, so this join cannot wait on the lock held here.
    if (running_.count(it->first) == 0 && it->second.joinable() &&
        it->second.get_id() != std::this_thread::get_id()) {
      it->second.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  const std::uint64_t id = nextIdentifier_++;
  running_[id] = task;
  std::weak_ptr<HostURLSession> weakSession = weak_from_this();
  HostChallengeHandler handler = handler_;
  std::shared_ptr<DispatchQueue> queue = queue_;
  threads_.emplace(id, std::thread([this, id, task, handler, queue] {
    const URLTransferTrustCheck check =
        [&](const SecTrustRef& trust, const std::string& host,
            int port) -> std::optional<std::int64_t> {
      auto answer = HostChallengeAnswer::performDefaultHandling;
      if (handler) {
        const HostServerTrustChallenge challenge{host, port, trust};
        queue->sync([&] { answer = handler(challenge); });
      }
      // Checked after the handler has answered, so a cancel made meanwhile wins over
      // useServerTrust; nullopt accepts the trust.
      if (task->cancelled_.load()) return NSURLErrorCancelled;
      if (answer == HostChallengeAnswer::useServerTrust) return std::nullopt;
      return defaultTrustCheck(trust);
    };
    URLTransferHandle handle;
    auto outcome = std::make_shared<URLTransferOutcome>(
        performURLTransfer(handle, task->request_, task->cancelled_, check));
    if (auto completion = task->completion_) {
      // The shared outcome lives until the queued block has run, even when this thread has ended.
      queue->async([completion, outcome] { completion(*outcome); });
    }
    std::lock_guard inner(lock_);
    running_.erase(id);
  }));
}

}  // namespace platform
