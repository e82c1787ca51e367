#pragma once

// URL loading for a command-line program on the host: tasks run on the transfer layer, each on a
// thread of its own; completions and server-trust challenges run on one serial queue.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/transfer/url_transfer.h"

namespace platform {

struct HostServerTrustChallenge {
  std::string host;
  int port = 0;
  SecTrustRef serverTrust;
};

enum class HostChallengeAnswer {
  useServerTrust,          // proceed with the presented trust, unevaluated
  performDefaultHandling,  // chain and host against the system store plus the test roots
};
using HostChallengeHandler = std::function<HostChallengeAnswer(const HostServerTrustChallenge&)>;
using HostURLCompletion = std::function<void(const URLTransferOutcome& outcome)>;

class HostURLSession;

class HostURLTask : public std::enable_shared_from_this<HostURLTask> {
 public:
  void resume();
  // Stops the transfer; its completion then reports -999.
  void cancel() { cancelled_.store(true); }

 private:
  friend class HostURLSession;
  std::weak_ptr<HostURLSession> session_;
  URLTransferRequest request_;
  HostURLCompletion completion_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> resumed_{false};
};

class HostURLSession : public std::enable_shared_from_this<HostURLSession> {
 public:
  // Without a handler every challenge gets the default handling.
  static std::shared_ptr<HostURLSession> make(HostChallengeHandler handler = nullptr);
  // Cancels what still runs and waits for the transfers' threads.
  ~HostURLSession();

  // Any method; the body, if any, from the request.
  std::shared_ptr<HostURLTask> dataTask(URLTransferRequest request, HostURLCompletion completion);
  // Streams the body from `file` (its size as Content-Length unless the caller gives one).
  std::shared_ptr<HostURLTask> uploadTask(URLTransferRequest request, const std::string& file,
                                          HostURLCompletion completion);

  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

 private:
  HostURLSession() = default;
  friend class HostURLTask;
  void start(const std::shared_ptr<HostURLTask>& task);

  HostChallengeHandler handler_;
  std::shared_ptr<DispatchQueue> queue_;
  std::mutex lock_;
  std::map<std::uint64_t, std::thread> threads_;
  std::map<std::uint64_t, std::weak_ptr<HostURLTask>> running_;
  std::uint64_t nextIdentifier_ = 1;
};

}  // namespace platform
