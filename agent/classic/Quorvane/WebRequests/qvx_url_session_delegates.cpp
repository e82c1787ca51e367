// The hooks in the app's session and task delegate classes, and the shared empty task delegate.

#include <exception>
#include <set>
#include <utility>

#include "agent/classic/Quorvane/Instrumentation/qvx_swapper.h"
#include "agent/classic/Quorvane/Instrumentation/qvx_touch_support.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_agent_controller.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/classic/Quorvane/WebRequests/qvx_request_annotations.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_delegate_table.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_instrumentation.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_internal.h"
#include "agent/classic/Quorvane/WebRequests/qvx_url_session_task_access.h"
#include "platform/foundation/url/url_request_objects.h"

namespace qvx {

using platform::Bytes;
using platform::Class;
using platform::Id;
using platform::NSError;
using platform::Object;
using platform::Sel;
namespace ann = request_annotations;
namespace sann = session_annotations;
namespace cb = platform::url_session_delegate;
using session_detail::counterOf;
using session_detail::originalURLText;

namespace {

// The re-entry guard: the (session, callback) pairs whose hook runs on this thread. A nested call
// of the same callback for the same session (a hooked subclass calling its hooked superclass) runs
// on the thread of the outer one; calls of other tasks on other threads are not nested.
class ReentryGuard {
 public:
  // The entry pairs the session's address with the address of the callback's guard key. The insert
  // succeeds just for the first live guard of that pair on this thread. When a hooked subclass
  // calls its hooked superclass, outermost() is therefore true in the subclass's hook and false in
  // the superclass's.
  ReentryGuard(const Id& session, const void* key) : entry_(session.get(), key) {
    outermost_ = active().insert(entry_).second;
  }
  ~ReentryGuard() {
    // Only the guard that inserted the entry removes it. If a nested guard erased it, a further
    // nested call made while the outer hook still runs would count as outermost and do the row's
    // work again.
    if (outermost_) active().erase(entry_);
  }
  ReentryGuard(const ReentryGuard&) = delete;
  ReentryGuard& operator=(const ReentryGuard&) = delete;
  bool outermost() const { return outermost_; }

 private:
  using Entry = std::pair<const void*, const void*>;
  static std::set<Entry>& active() {
    thread_local std::set<Entry> entries;
    return entries;
  }
  Entry entry_;
  bool outermost_ = false;
};

std::string delegateClassName(const Class* cls) { return platform::NSStringFromClass(cls); }

// The frame of every hook: entry line, the row's work (outermost call only), then the app's own
// implementation, looked up from the hooked class.
template <class Work, class... A>
void runHook(const DelegateRow& row, Class* cls, Object& self, const Id& session, Work work,
             A... args) {
  QVXLogAll(webRequest, (std::string(row.replacement) + " for %@ in %@").c_str(),
            platform::defaultDescription(session.get()), delegateClassName(cls));
  // The guard lives to the end of the function, so it also covers the app's implementation called
  // below, which is where a nested hook call comes from. Different callbacks of one session do not
  // block each other, since their guard keys differ.
  const ReentryGuard guard(session, row.guardKey);
  if (guard.outermost()) session_detail::guarded(row.label, work);
  const Sel replacement = Sel::named(row.replacement);
  // The replacement selector is missing when the callback was added to a class that had none. The
  // hook then ends after its own work, as there is nothing to forward to.
  if (QVXSwapper::getInstanceMethodForSelector(replacement, cls) != nullptr) {
    QVXLogAll(webRequest, ("Calling " + std::string(row.selector) + " in %@").c_str(), delegateClassName(cls));
    // The lookup starts at the hooked class, not at the class of the object. With a hooked
    // subclass B of a hooked class A, a lookup from the object's class would make A's hook find
    // B's replacement again, which calls A's callback again, without end.
    platform::msgSendSuper<void>(cls, &self, replacement, session, std::move(args)...);
  } else {
    QVXLogAll(webRequest, ("%@ does not respond to original " + std::string(row.selector)).c_str(),
              delegateClassName(cls));
  }
}

void logReceived(const Id& task, const std::shared_ptr<QVXURLRequestMetrics>& counter) {
  QVXLogAll(webRequest, "write bytes received: %@ request: %@", counter->description(),
            originalURLText(task));
}

// The address of key identifies the association. Both objects end up retaining the same value, so
// a counter copied this way is shared by the two tasks.
void copyAnnotation(const Id& from, const Id& to, const char& key) {
  platform::objc_setAssociatedObject(to, &key, platform::objc_getAssociatedObject(from, &key),
                                     platform::OBJC_ASSOCIATION_RETAIN);
}

// Builds the block that takes the place of the callback in cls. The block keeps cls for the lookup
// in runHook and only refers to the row, which works because delegateRow answers an element of a
// static table. The callback's arguments are passed on unchanged.
platform::BlockRef hookFor(DelegateHook hook, Class* cls) {
  const DelegateRow& row = delegateRow(hook);
  switch (hook) {
    case DelegateHook::didFinishEvents:
      return platform::makeBlock([cls, &row](Object& self, Id session) {
        runHook(row, cls, self, session, [] {
          if (auto controller = QVXGlobals::sharedInstance()->agentController()) {
            controller->flushBackgroundTaskAndCloseDb(true);
          }
        });
      });
    case DelegateHook::didComplete:
      return platform::makeBlock(
          [cls, &row](Object& self, Id session, Id task, std::optional<NSError> error) {
            runHook(
                row, cls, self, session,
                [&task] {
                  // Just the task is handed over. The returned parameters are dropped, so the
                  // app's callback gets the error as the platform delivered it.
                  QVXURLSessionInstrumentation::webRequestEventWithTask(task, nullptr,
                                                                        std::nullopt,
                                                                        std::nullopt);
                },
                task, error);
          });
    case DelegateHook::didFinishCollectingMetrics:
      return platform::makeBlock([cls, &row](Object& self, Id session, Id task,
                                             platform::NSURLSessionTaskMetricsRef metrics) {
        runHook(
            row, cls, self, session,
            [&] {
              std::optional<std::vector<platform::NSURLSessionTaskTransactionMetrics>> list;
              if (metrics) list = metrics->transactionMetrics;
              const auto sent = counterOf(task, ann::bytesSentKey);
              const auto received = counterOf(task, ann::bytesReceivedKey);
              sent->evalBytesSentFromTransactionMetrics(list);
              received->evalBytesReceivedFromTransactionMetrics(list);
              QVXLogAll(webRequest, "write metrics bytes sent: %@ received: %@ request: %@",
                        sent->description(), received->description(), originalURLText(task));
            },
            task, metrics);
      });
    case DelegateHook::didBecomeDownloadTask:
      return platform::makeBlock(
          [cls, &row](Object& self, Id session, Id dataTask, Id downloadTask) {
            runHook(
                row, cls, self, session,
                [&] {
                  // The download task is a new object, so the data task's annotations have to be
                  // copied to it. This happens before the app's callback runs, and the ids, start
                  // time and byte counters carry on across the change of task.
                  for (const char* key :
                       {&sann::urlSessionTypeKey, &ann::requestIdKey, &ann::threadIdKey,
                        &ann::parentTagIdKey, &ann::filterIdKey, &ann::startTimeKey,
                        &ann::bytesSentKey, &ann::bytesReceivedKey, &ann::sessionInfoKey}) {
                    copyAnnotation(dataTask, downloadTask, *key);
                  }
                },
                dataTask, downloadTask);
          });
    case DelegateHook::didSendBodyData:
      return platform::makeBlock([cls, &row](Object& self, Id session, Id task, int64_t bytesSent,
                                             int64_t totalBytesSent, int64_t totalExpected) {
        runHook(
            row, cls, self, session,
            [&] {
              const auto sent = counterOf(task, ann::bytesSentKey);
              // The running total is passed, not the size of the last chunk: after chunks of 100,
              // 100 and 50 bytes the calls have passed 100, 200 and 250.
              sent->setPayloadSizeI64(totalBytesSent);
              if (const auto request = std::dynamic_pointer_cast<platform::NSURLRequestObject>(
                      session_task::currentRequest(task))) {
                sent->evalRequest(*request, true);
              }
              QVXLogAll(webRequest, "write bytes sent: %@ request: %@", sent->description(),
                        originalURLText(task));
            },
            task, bytesSent, totalBytesSent, totalExpected);
      });
    case DelegateHook::didReceiveData:
      return platform::makeBlock([cls, &row](Object& self, Id session, Id task, Bytes data) {
        runHook(
            row, cls, self, session,
            [&] {
              const auto received = counterOf(task, ann::bytesReceivedKey);
              received->evalReceiveTask(task, data);
              logReceived(task, received);
            },
            task, data);
      });
    case DelegateHook::didWriteData:
      break;
  }
  return platform::makeBlock([cls, &row](Object& self, Id session, Id task, int64_t bytesWritten,
                                         int64_t totalWritten, int64_t totalExpected) {
    runHook(
        row, cls, self, session,
        [&] {
          const auto received = counterOf(task, ann::bytesReceivedKey);
          received->evalReceiveTask(task, std::nullopt);
          // The callback carries sizes but no bytes, so the counter first evaluates the task
          // without data and then takes the running total of written bytes.
          received->setPayloadSizeI64(totalWritten);
          logReceived(task, received);
        },
        task, bytesWritten, totalWritten, totalExpected);
  });
}

// Reads the type encoding from the empty template registered under the callback's own selector. A
// class that lacks the callback has no method of its own to take the encoding from.
std::string encodingOf(const DelegateRow& row) {
  const auto* method = QVXSwapper::getInstanceMethodForSelector(
      Sel::named(row.selector), QVXURLSessionInstrumentation::staticClass());
  return method ? method->typeEncoding() : std::string();
}

}  // namespace

// Hooks the callbacks in a class, so a change reaches all objects of that class, not just this
// delegate. With insert set, a callback without an implementation may be added; otherwise only
// existing ones are exchanged. Callers run it before the platform gets the delegate, so that the
// first callbacks are seen too.
void QVXURLSessionInstrumentation::swizzleIntoURLSessionDelegate(const Id& delegate, bool insert) {
  if (!delegate) return;
  for (const DelegateHook hook : kDelegateHooks) {
    const DelegateRow& row = delegateRow(hook);
    Class* cls = QVXSwapper::findSelector(Sel::named(row.selector), delegate);
    if (cls == nullptr) continue;
    // A second session with the same delegate class arrives here again. The marker keeps the
    // callback from being swapped twice, which could leave the hook's own block behind the
    // replacement selector.
    if (QVXSwapper::isDelegateClass(cls, row.marker)) {
      QVXLogAll(webRequest,
                ("%@ already contains our " + std::string(row.marker) + " block delegate method")
                    .c_str(),
                delegateClassName(cls));
      continue;
    }
    if (!QVXSwapper::swapInstanceMethodWithBlock(Sel::named(row.selector), cls,
                                                 hookFor(hook, cls), encodingOf(row),
                                                 Sel::named(row.replacement), insert)) {
      if (insert) {
        QVXLogAll(webRequest, "can't swap in '%@'.", std::string(row.label));
      } else {
        QVXLogAll(webRequest, "won't swap in '%@', as original implementation not there.",
                  std::string(row.label));
      }
    }
  }
}

QVX_DEFINE_CLASS(QVXURLSessionTaskDelegate, "QVXURLSessionTaskDelegate", platform::NSObject) {
  builder.protocol("NSURLSessionTaskDelegate");
}

// The first call creates the object, and the language makes that happen once even with several
// threads. Callers share ownership through the returned copy of the pointer.
std::shared_ptr<QVXURLSessionTaskDelegate> QVXURLSessionTaskDelegate::sharedInstance() {
  // Never destroyed: sessions may still call it on their threads while the process exits.
  static const auto& instance = *new const std::shared_ptr<QVXURLSessionTaskDelegate>(
      platform::create<QVXURLSessionTaskDelegate>());
  return instance;
}

}  // namespace qvx
