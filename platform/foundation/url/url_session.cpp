/*
 * Makes URL sessions and routes the creation of their tasks through the runtime. The typed C++
 * factories send a selector, the method registered for it turns its arguments into a request or an
 * upload body, and a helper builds the task. Each session from make() shares one engine with its
 * queued blocks; the engine holds the delegate, the running tasks and the idle connections under
 * its lock. Invalidation lets go of the delegate by way of the delegate queue, behind callbacks
 * already waiting there. The delegate protocols and their method type encodings are also set up
 * here.
 */
#include "platform/foundation/url/url_session.h"

#include <map>

#include "platform/foundation/url/url_session_internal.h"
#include "platform/runtime/protocol.h"

namespace platform {

using namespace url_session_detail;

// --- sessions -------------------------------------------------------------------------------

namespace {

// Sends the long creator directly, so a replaced requestWithURL: is not run for tasks made from a
// URL, while a replaced requestWithURL:cachePolicy:timeoutInterval: is. The result is null if the
// answer is not a request object.
std::shared_ptr<NSURLRequestObject> requestForURL(const URL& url) {
  return std::dynamic_pointer_cast<NSURLRequestObject>(
      NSURLRequestObject::requestWithURL(NSURLRequestObject::staticClass(), url,
                                         NSURLRequestCachePolicy::useProtocolCachePolicy,
                                         NSURLRequestObject::kDefaultTimeout));
}

}  // namespace

QVX_DEFINE_CLASS(NSURLSession, "NSURLSession", NSObject) {
  // Registers the delegate protocols when the class is loaded. Each parent comes before the
  // protocols that inherit from it, and every method is optional, so senders have to ask the
  // delegate whether it responds before they send.
  builder.load([](Class*) {
    using namespace url_session_delegate;
    // The challenge methods are given as literal names, which must match the keys in the typesOf()
    // table exactly; a name missing there yields an empty encoding.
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
        .optional("URLSession:task:didReceiveChallenge:completionHandler:",
                  typesOf("URLSession:task:didReceiveChallenge:completionHandler:"))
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
    // Adds no methods of its own; it exists so that conformance to it can be declared and looked
    // up by name.
    ProtocolBuilder("NSURLSessionStreamDelegate").inherits("NSURLSessionTaskDelegate")
        .registerProtocol();
  });
  builder.classMethod("sessionWithConfiguration:",
                      [](Class*, NSURLSessionConfiguration configuration) -> Id {
                        // Without a delegate or queue, make() supplies a serial queue of its own.
                        return NSURLSession::make(configuration, nullptr, nullptr);
                      });
  builder.classMethod("sessionWithConfiguration:delegate:delegateQueue:",
                      [](Class*, NSURLSessionConfiguration configuration, Id delegate,
                         std::shared_ptr<OperationQueue> queue) -> Id {
                        return NSURLSession::make(configuration, std::move(delegate),
                                                  std::move(queue));
                      });
  // engine_ is set in make(); a session object that did not come from there has none and answers
  // no delegate.
  builder.method("delegate", [](NSURLSession& self) -> Id {
    return self.engine_ ? self.engine_->currentDelegate() : nullptr;
  });
  // The factories come in pairs, and the form without a handler passes a null completion to the
  // same helper. These methods call the helpers directly and not each other, so replacing one
  // selector of a pair leaves the other as it was.
  builder.method("dataTaskWithRequest:", [](NSURLSession& self, Id request) -> Id {
    return dataTask(self, requestArgument(request), nullptr);
  });
  builder.method("dataTaskWithRequest:completionHandler:",
                 [](NSURLSession& self, Id request, NSURLSessionDataCompletion completion) -> Id {
                   return dataTask(self, requestArgument(request), std::move(completion));
                 });
  // The request is built before the task, by messages of its own, so a replaced request creator
  // also affects tasks started from a bare URL.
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
  // There is no request here, only the resume data. It is passed by address, so empty data still
  // differs from a null pointer, which stands for no resume data. The pointer refers to this
  // call's parameter and is valid only until the call returns.
  builder.method("downloadTaskWithResumeData:", [](NSURLSession& self, Bytes data) -> Id {
    return downloadTask(self, nullptr, nullptr, &data);
  });
  builder.method(
      "downloadTaskWithResumeData:completionHandler:",
      [](NSURLSession& self, Bytes data, NSURLSessionDownloadCompletion completion) -> Id {
        return downloadTask(self, nullptr, std::move(completion), &data);
      });
  // An upload body is given in one of three forms: bytes in memory, the path of a file, or the
  // flag for a streamed body. Each factory fills exactly one and leaves the others empty or false.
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
  // Only the path of the file URL is handed on; the file is not opened in this method.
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
  // This factory has no form with a completion handler, so the completion is always null.
  builder.method("uploadTaskWithStreamedRequest:", [](NSURLSession& self, Id request) -> Id {
    return uploadTask(self, request, nullptr, UploadBody{std::nullopt, std::nullopt, true});
  });
}

// Builds the session and its engine together. Both refer to the same delegate queue, and the
// delegate is kept in the engine, where invalidation can drop it while the session object lives
// on.
std::shared_ptr<NSURLSession> NSURLSession::make(const NSURLSessionConfiguration& configuration,
                                                 Id delegate,
                                                 std::shared_ptr<OperationQueue> queue) {
  auto session = create<NSURLSession>();
  session->configuration_ = configuration;
  if (!queue) {
    queue = OperationQueue::make("com.quorvane.urlsession.delegate");
    // One operation at a time keeps delegate callbacks in order and stops them from overlapping. A
    // queue supplied by the caller is used as it is, so its own limit decides there.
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

// Goes through the class message, so a replaced creator sees sessions made from C++ as well. The
// cast gives null if that creator answers something that is not an NSURLSession.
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
  // Made on first use, with thread-safe initialisation of the static, and held by a pointer that
  // is never deleted. The shared session is therefore not torn down during process exit, when
  // other threads may still use it.
  static const auto* shared = new std::shared_ptr<NSURLSession>(
      sessionWithConfiguration(NSURLSessionConfiguration::defaultSessionConfiguration()));
  return *shared;
}

namespace {

// Sends the factory with the handler when there is one, else the one without.
template <class T, class Completion, class... A>
std::shared_ptr<T> sendFactory(NSURLSession* session, std::string_view withHandler,
                               std::string_view without, Completion completion, const A&... args) {
  // The handler goes last because the selectors end in completionHandler:. It is tested before it
  // is moved, and the untaken branch never touches it. A replaced factory that answers another
  // type makes the result null.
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

// Turns the value type into a runtime request object first, so that replaced request creators and
// the data task factory both see it. If no mutable request comes back, the factory is still sent,
// with a null request.
std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskWithRequest(
    const NSURLRequest& request, NSURLSessionDataCompletion completion) {
  auto object = makeMutableURLRequest(request.url());
  if (object) {
    const NSURLRequest copy = request;
    object->update([&](NSMutableURLRequest& value) {
      // Replaces everything the creator put in, including its time-out, with the caller's values.
      // hasURL_ stays true from the creation above.
      value = copy;
      // After the assignment an unset time-out is unset again. Writing 60 leaves timeoutInterval()
      // the same but makes hasTimeoutInterval() true, as it is for requests made by the
      // initialisers.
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

// Sent directly without sendFactory(), as there is no handler to choose a selector by.
std::shared_ptr<NSURLSessionUploadTask> NSURLSession::uploadTaskWithStreamedRequest(
    const Id& request) {
  Id made = send<Id>(QVX_SEL("uploadTaskWithStreamedRequest:"), request);
  return std::dynamic_pointer_cast<NSURLSessionUploadTask>(made);
}

// The text is kept in the engine, not in the session, and is copied out under the engine's lock.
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
  // With nothing running, the delegate can go as soon as the queue reaches the block below.
  // Otherwise only invalidateWhenDone is left set and the delegate stays for the tasks still
  // running.
  if (engine_->running.empty()) {
    // Callbacks already queued still see the delegate.
    engine_->counts->add(&URLSessionEngine::Counts::pendingMail);
    // The block holds a ticket and not the session, so it does not depend on the session object
    // still being there.
    delegateQueue_->addOperationWithBlock([ticket = engine_->ticket()] {
      if (!ticket->engine) return;  // a copy of a block that has run
      auto& engine = *ticket->engine;
      Id dropped;
      {
        std::lock_guard inner(engine.lock);
        // Checked again because this runs later than the test above: if a task is running by now,
        // it keeps its delegate.
        if (engine.running.empty()) dropped = std::move(engine.delegate);
      }
      // The delegate is let go after the inner lock is released, since its destructor may run here
      // and may call back into the session.
      dropped = nullptr;
      // Comes after the delegate is dropped, so the block counts as pending until then.
      URLSessionEngine::release(*ticket);
    });
  }
}

// Marks the session invalid and cancels what is running, then takes the same path as an orderly
// finish to drop the delegate. Tasks are only told to stop here; the call does not wait for them
// to end.
void NSURLSession::invalidateAndCancel() {
  std::vector<std::unique_ptr<URLTransferHandle>> idle;
  {
    // The lock covers only the swap and the flags. It must end before finishTasksAndInvalidate(),
    // which takes it again, and the connections are closed outside it so that other users of the
    // engine do not wait for that.
    std::lock_guard guard(engine_->lock);
    idle.swap(engine_->idleHandles);
    engine_->invalidated = true;
    for (auto& [id, weak] : engine_->running) {
      // The engine does not own these states, so one whose task is already gone is skipped.
      if (auto state = weak.lock()) {
        state->cancelled.store(true);
        state->answered.notify_all();
      }
    }
  }
  idle.clear();  // closes the idle connections
  finishTasksAndInvalidate();
}

// Calls the helper directly instead of sending a selector, so a replaced dataTaskWithRequest:
// factory does not run for this task.
std::shared_ptr<NSURLSessionDataTask> NSURLSession::dataTaskSeenByNoFactoryForTesting(
    const Id& request, NSURLSessionDataCompletion completion) {
  return std::static_pointer_cast<NSURLSessionDataTask>(
      dataTask(*this, requestArgument(request), std::move(completion)));
}

void NSURLSession::sendBackgroundEventsFinishedForTesting() {
  const Sel sel = Sel::named(url_session_delegate::DidFinishEventsForBackgroundURLSession::selector);
  Id target = engine_->currentDelegate();
  // The method is optional in the protocol, so a delegate without it is left alone and nothing is
  // queued.
  if (!target || !target->respondsToSelector(sel)) return;
  // Counted before the block is queued; otherwise waitUntilTasksEndedForTesting() could find zero
  // while the message is still to come.
  engine_->counts->add(&URLSessionEngine::Counts::pendingMail);
  // The block keeps the delegate alive but not the session. If the session is gone when the block
  // runs, the delegate gets a null session argument.
  std::weak_ptr<Object> weakSession = engine_->session;
  delegateQueue_->addOperationWithBlock([ticket = engine_->ticket(), target, sel, weakSession] {
    if (!ticket->engine) return;  // a copy of a block that has run
    msgSend<void>(target, sel, weakSession.lock());
    URLSessionEngine::release(*ticket);
  });
}

// The delay is not stored in this session's engine, so setting it through one session is not
// confined to that session.
void NSURLSession::setMetricsDelayForTesting(double seconds) { gMetricsDelay.store(seconds); }

// Waits until no task thread is live and no queued callback is pending. Both are needed, because a
// thread can end while its last callbacks are still in the queue. Answers false if the time runs
// out first; with 0 seconds it just tests the present state.
bool NSURLSession::waitUntilTasksEndedForTesting(double seconds) {
  auto& counts = *engine_->counts;
  std::unique_lock guard(counts.lock);
  return counts.changed.wait_for(guard, std::chrono::duration<double>(seconds),
                                 [&] { return counts.liveThreads == 0 && counts.pendingMail == 0; });
}

// The engine is shared with queued blocks and may outlive the session, so it is shut down
// explicitly and not left to its own destructor.
NSURLSession::~NSURLSession() {
  if (engine_) engine_->shutdown();
}

// --- delegate callback encodings -------------------------------------------------------------

std::string url_session_delegate::typesOf(std::string_view selector) {
  using namespace url_session_delegate;
  using Challenge = void(Object&, Id, NSURLAuthenticationChallengeRef,
                         NSURLSessionChallengeCompletion);
  using TaskChallenge = void(Object&, Id, Id, NSURLAuthenticationChallengeRef,
                             NSURLSessionChallengeCompletion);
  // Never destroyed: the class may first be loaded on any thread, also while the process exits.
  static const auto& table = *new const std::map<std::string_view, std::string>{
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
      {"URLSession:task:didReceiveChallenge:completionHandler:",
       rt::MakerFor<TaskChallenge*>::types()},
  };
  // Looks up without inserting, so the shared table stays unchanged and needs no lock. An unknown
  // selector gives an empty string.
  auto found = table.find(selector);
  return found == table.end() ? std::string() : found->second;
}

// --- challenges ------------------------------------------------------------------------------

std::string NSURLAuthenticationChallenge::description() const {
  // Gives the method, a space, then host and port: method "Basic", host "localhost" and port 443
  // end in "Basic localhost:443>".
  return "<NSURLAuthenticationChallenge: " + protectionSpace.authenticationMethod + " " +
         protectionSpace.host + ":" + std::to_string(protectionSpace.port) + ">";
}

// A null trust gives no credential at all, so a credential made here always carries a trust. It is
// filled in before it is returned as const, after which holders cannot change it.
std::shared_ptr<const NSURLCredential> NSURLCredential::credentialForTrust(SecTrustRef trust) {
  if (!trust) return nullptr;
  auto credential = std::make_shared<NSURLCredential>();
  credential->trust = std::move(trust);
  return credential;
}

}  // namespace platform
