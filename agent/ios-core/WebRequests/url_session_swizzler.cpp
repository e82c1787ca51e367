/*
 * Watches URL session traffic by replacing the response, data and finish methods of the platform's
 * connection class with blocks. Each block first runs the saved platform implementation, then
 * reads the connection's task and hands it with the callback's value to the delegate. swizzleMe
 * installs the blocks and unswizzleMe puts the saved implementations back, both under the install
 * lock. Callbacks do not take that lock: they read the saved implementations from atomics and the
 * delegate under a lock of its own.
 */
#include "agent/ios-core/WebRequests/url_session_swizzler.h"

#include <atomic>
#include <mutex>
#include <sstream>
#include <vector>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/WebRequests/hook_guard.h"
#include "platform/foundation/system/device.h"
#include "platform/foundation/url/url_session.h"
#include "platform/runtime/message_send.h"
#include "platform/runtime/runtime_functions.h"

namespace qvx {

namespace {

using platform::Bytes;
using platform::Class;
using platform::Id;
using platform::Imp;
using platform::Method;
using platform::NSError;
using platform::NSHTTPURLResponseRef;
using platform::Object;
using platform::Sel;

// The class and the selectors are looked up by name at run time; a name the platform does not know
// leads to no hook rather than an error.
constexpr const char* kConnectionClass = "__NSCFURLLocalSessionConnection";
constexpr const char* kResponse = "_didReceiveResponse:sniff:";
constexpr const char* kResponseRewrite = "_didReceiveResponse:sniff:rewrite:";
constexpr const char* kData = "_didReceiveData:";
constexpr const char* kFinish = "_didFinishWithError:";

// Whether a version text ("16.0", "15.7.1") is at least 16.0.0.
bool atLeast16(const std::string& version) {
  std::istringstream in(version);
  std::vector<int> parts;
  std::string piece;
  while (std::getline(in, piece, '.')) {
    try {
      parts.push_back(std::stoi(piece));
    } catch (...) {
      // A piece that is no number, or too large for int, counts as 0, so "16.x" still reads as
      // 16.0.0.
      parts.push_back(0);
    }
  }
  // Pads or cuts to three parts, so parts[0] exists even for an empty version text.
  parts.resize(3, 0);
  return parts[0] >= 16;
}

// Has to be owned by a shared_ptr, because swizzleMe takes a weak reference to itself for the
// blocks; makeURLSessionSwizzler creates it that way.
class URLSessionSwizzler final : public URLSessionSwizzlerProtocol,
                                 public std::enable_shared_from_this<URLSessionSwizzler> {
 public:
  explicit URLSessionSwizzler(std::shared_ptr<LoggerProtocol> logger) : logger_(std::move(logger)) {}

  // Returns a strong reference, so the delegate cannot go away while a callback is using it; null
  // once its owner has released it or when none was set.
  std::shared_ptr<URLSessionSwizzlerDelegate> delegate() const override {
    std::lock_guard lock(lock_);
    return delegate_.lock();
  }
  void setDelegate(const std::shared_ptr<URLSessionSwizzlerDelegate>& delegate) override {
    std::lock_guard lock(lock_);
    delegate_ = delegate;
  }

  void swizzleMe() override {
    std::lock_guard lock(installLock_);
    // A second install would save the agent's own blocks as the platform's.
    if (installed_) return;
    Class* cls = platform::NSClassFromString(kConnectionClass);
    // Returns before installed_ is set, so a later call can try again once the class is there.
    if (cls == nullptr) return;
    installed_ = true;
    // The blocks hold the swizzler weakly and so do not prolong its life; each one takes a strong
    // reference for the length of a callback.
    std::weak_ptr<URLSessionSwizzler> weak = weak_from_this();
    // The response callback has an extra rewrite argument before version 16: "15.7.1" takes the
    // longer selector, "16.0" the shorter. A block's parameters must match the arguments of its
    // selector exactly.
    if (atLeast16(platform::Device::current().systemVersion())) {
      hook(cls, kResponse, originalResponse_,
           platform::makeBlock([weak](Object& connection, NSHTTPURLResponseRef response, bool sniff) {
             auto self = weak.lock();
             if (!self) return;
             // The platform's implementation comes first, so the connection has handled the
             // response before the delegate hears of it.
             platform::callImplementation<void>(self->originalResponse_.load(), &connection,
                                                Sel::named(kResponse), response, sniff);
             self->reportResponse(connection, response);
           }));
    } else {
      hook(cls, kResponseRewrite, originalResponseRewrite_,
           platform::makeBlock([weak](Object& connection, NSHTTPURLResponseRef response, bool sniff,
                                      bool rewrite) {
             auto self = weak.lock();
             if (!self) return;
             platform::callImplementation<void>(self->originalResponseRewrite_.load(), &connection,
                                                Sel::named(kResponseRewrite), response, sniff,
                                                rewrite);
             self->reportResponse(connection, response);
           }));
    }
    hook(cls, kData, originalData_, platform::makeBlock([weak](Object& connection, Bytes data) {
           auto self = weak.lock();
           if (!self) return;
           platform::callImplementation<void>(self->originalData_.load(), &connection,
                                              Sel::named(kData), data);
           // Data needs no check of its own, so true is passed and only an unreadable task leads
           // to the warning.
           self->report(connection, true, "Could not read task or data from url session.",
                        [&](URLSessionSwizzlerDelegate& delegate, const TaskRef& task) {
                          delegate.didReceiveData(self.get(), data, task);
                        });
         }));
    hook(cls, kFinish, originalFinish_,
         platform::makeBlock([weak](Object& connection, std::optional<NSError> error) {
           auto self = weak.lock();
           if (!self) return;
           platform::callImplementation<void>(self->originalFinish_.load(), &connection,
                                              Sel::named(kFinish), error);
           // The error goes to the delegate as it came, including when there is none.
           self->report(connection, true, "Could not read task url session for failed web request.",
                        [&](URLSessionSwizzlerDelegate& delegate, const TaskRef& task) {
                          delegate.didFinishWithError(self.get(), error, task);
                        });
         }));
  }

  // Goes through both response selectors without asking the version again: the one that was not
  // hooked has no saved implementation, and restore skips it. The same makes a call without an
  // earlier install harmless to the methods.
  void unswizzleMe() override {
    std::lock_guard lock(installLock_);
    Class* cls = platform::NSClassFromString(kConnectionClass);
    if (cls == nullptr) return;
    restore(cls, kResponse, originalResponse_);
    restore(cls, kResponseRewrite, originalResponseRewrite_);
    restore(cls, kData, originalData_);
    restore(cls, kFinish, originalFinish_);
    // Allows a later swizzleMe to install again.
    installed_ = false;
  }

 private:
  // A class without the method is left alone and the saved implementation stays null, which
  // restore later takes as nothing to undo.
  static void hook(Class* cls, const char* name, std::atomic<Imp>& saved,
                   const platform::BlockRef& block) {
    const Sel sel = Sel::named(name);
    Method* method = platform::class_getInstanceMethod(cls, sel);
    if (!platform::class_respondsToSelector(cls, sel) || method == nullptr) return;
    // Saved before the block goes in, because a callback on another thread may enter the block at
    // once and needs the original to call.
    saved.store(platform::method_getImplementation(method));
    platform::method_setImplementation(method, platform::imp_implementationWithBlock(block));
  }

  static void restore(Class* cls, const char* name, const std::atomic<Imp>& saved) {
    const Sel sel = Sel::named(name);
    Method* method = platform::class_getInstanceMethod(cls, sel);
    // The saved value is read but not cleared, so a callback already inside a block can still
    // reach the platform's implementation after the restore.
    const Imp original = saved.load();
    if (!platform::class_respondsToSelector(cls, sel) || method == nullptr || !original) return;
    platform::method_setImplementation(method, original);
  }

  // The connection's task; none when it cannot be read (a raising read counts as unreadable).
  static TaskRef taskOf(Object& connection) {
    // A value that is not a session task fails the cast and gives null, the same answer as a read
    // that throws.
    try {
      return std::dynamic_pointer_cast<platform::NSURLSessionTask>(
          connection.send<Id>(QVX_SEL("valueForKey:"), std::string("task")));
    } catch (...) {
      return nullptr;
    }
  }

  void reportResponse(Object& connection, const NSHTTPURLResponseRef& response) {
    report(connection, response != nullptr, "Could not read task or response for web request.",
           [&](URLSessionSwizzlerDelegate& delegate, const TaskRef& task) {
             delegate.didReceiveResponse(this, response, task);
           });
  }

  // Hands the connection's task and the callback's value to the delegate; the agent's failures
  // stay here.
  template <class F>
  void report(Object& connection, bool valueRead, const char* unreadable, F call) {
    guardedAgentWork(logger_, "a session connection callback", [&] {
      const TaskRef task = taskOf(connection);
      if (!task || !valueRead) {
        if (logger_) logger_->warning(LogCategory::webRequest, __FILE__, __LINE__, unreadable);
        return;
      }
      // delegate() has released its lock by the time the call is made, so the delegate may call
      // setDelegate from inside a callback. Without a delegate the event is dropped without a
      // warning.
      if (const auto target = delegate()) call(*target, task);
    });
  }

  std::shared_ptr<LoggerProtocol> logger_;
  // Guards delegate_ only; kept apart from installLock_ so callbacks do not wait for an install or
  // a restore.
  mutable std::mutex lock_;
  std::weak_ptr<URLSessionSwizzlerDelegate> delegate_;
  std::mutex installLock_;
  bool installed_ = false;
  // Atomic because installs write these under installLock_ while callbacks load them without it.
  std::atomic<Imp> originalData_{nullptr};
  std::atomic<Imp> originalFinish_{nullptr};
  std::atomic<Imp> originalResponseRewrite_{nullptr};
  std::atomic<Imp> originalResponse_{nullptr};
};

}  // namespace

// Creating the swizzler hooks nothing; that happens in swizzleMe.
std::shared_ptr<URLSessionSwizzlerProtocol> makeURLSessionSwizzler(
    std::shared_ptr<LoggerProtocol> logger) {
  return std::make_shared<URLSessionSwizzler>(std::move(logger));
}

}  // namespace qvx
