#pragma once

// The older URL loading class "NSURLConnection": one-call sends and connections that report to a
// delegate. Every message below is a runtime message, so an exchanged method answers every caller.
//
//   class  sendSynchronousRequest:returningResponse:error:   runs the transfer on the caller's
//                                                            thread; data, or none on failure
//   class  sendAsynchronousRequest:queue:completionHandler: returns at once; the handler runs on
//                                                            the queue with response, data, error
//   class  connectionWithRequest:delegate:                   [[self alloc] initWithRequest:delegate:]
//   inst.  initWithRequest:delegate:                          starts at once
//   inst.  initWithRequest:delegate:startImmediately:         starts when the flag is set
//   inst.  start, cancel, currentRequest, originalRequest, setDelegateQueue:
// Neither initialiser sends the other, and neither sends `start`.
//
// Transfers run on threads of their own (libcurl, as for URL sessions; never through a URL
// session). The delegate is held until the connection has ended. Its callbacks
// (connection:didReceiveResponse:, connection:didReceiveData:, connectionDidFinishLoading:,
// connection:didFailWithError:) are sent by selector when it responds, one at a time and in that
// order, on the run loop of the thread that started the connection or, once set, on the delegate
// queue. Nothing is delivered after `cancel`. The request's time-out limits the wait for the
// connection and every idle stretch. `description` shows the class and address only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/threads/operation_queue.h"
#include "platform/foundation/url/url_request_objects.h"
#include "platform/foundation/values/ns_error.h"
#include "platform/foundation/values/value.h"
#include "platform/runtime/ns_object.h"

namespace platform {

class NSURLConnection : public NSObject {
  QVX_OBJECT(NSURLConnection)
 public:
  using CompletionHandler =
      std::function<void(Id response, std::optional<Bytes> data, std::optional<NSError> error)>;

  // The response arrives as an NSHTTPURLResponse object (none on failure).
  static std::optional<Bytes> sendSynchronousRequest(const Id& request, Id* response,
                                                     std::optional<NSError>* error);
  static void sendAsynchronousRequest(const Id& request, std::shared_ptr<OperationQueue> queue,
                                      CompletionHandler handler);
  static Id connectionWithRequest(const Id& request, const Id& delegate);
  // Sent to `alloc<NSURLConnection>()`; answer what the initialiser answered.
  static Id initWithRequest(const Id& allocated, const Id& request, const Id& delegate);
  static Id initWithRequest(const Id& allocated, const Id& request, const Id& delegate,
                            bool startImmediately);

  void start() { send<void>(QVX_SEL("start")); }
  void cancel() { send<void>(QVX_SEL("cancel")); }
  Id currentRequest() const { return send<Id>(QVX_SEL("currentRequest")); }
  Id originalRequest() const { return send<Id>(QVX_SEL("originalRequest")); }
  void setDelegateQueue(std::shared_ptr<OperationQueue> queue) {
    send<void>(QVX_SEL("setDelegateQueue:"), std::move(queue));
  }
  Id delegate() const;

  // Tests: waits (real time, at most `seconds`) until no transfer thread of any connection or
  // asynchronous send runs; true when none does.
  static bool waitUntilTransfersEnded(double seconds);

 protected:
  NSURLConnection() = default;

 private:
  struct State;
  void setUp(const Id& request, const Id& delegate);
  void begin();
  std::shared_ptr<State> state_;
};

}  // namespace platform
