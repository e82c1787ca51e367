#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/ios-core/Assembly/service_slot.h"
#include "platform/foundation/system/url.h"
#include "platform/foundation/values/date.h"

namespace platform {
class NSMutableURLRequest;
}

namespace qvx {

class QVXAction;
class QVXSessionIdentificationProtocol;
class QVXSessionInfo;

// What a tagging call hands back besides the tag: each value is set when the caller passes a
// place for it (none when the URL was filtered).
struct QVXTagOutValues {
  std::optional<uint32_t> requestId;
  std::optional<int64_t> parentTagId;
  std::optional<int32_t> filterId;
};

// A request as the tagging calls see it: mutable (tags and trace headers may be written) or a
// read-only view of an immutable request (refused with a warning).
class QVXURLRequestRef {
 public:
  QVXURLRequestRef(platform::NSMutableURLRequest& request)  // NOLINT: a mutable request
      : mutable_(&request), request_(&request) {}
  static QVXURLRequestRef immutable(const platform::NSMutableURLRequest& request) {
    return QVXURLRequestRef(request);
  }
  platform::NSMutableURLRequest* mutableRequest() const { return mutable_; }
  const platform::NSMutableURLRequest& request() const { return *request_; }

 private:
  explicit QVXURLRequestRef(const platform::NSMutableURLRequest& request) : request_(&request) {}
  platform::NSMutableURLRequest* mutable_ = nullptr;
  const platform::NSMutableURLRequest* request_;
};

// The request tag ("x-quorvane") of monitored web requests, the URL filters that keep it away
// from excluded hosts, the W3C trace headers, the response tag and the session cookie's value.
// The class operations keep no state of their own (compiled filter patterns are cached).
//
// The three virtual operations are what the rest of the classic core asks of the installed object
// (ServiceSlot<QVXAutoTagging>, which tests fill with fakes); without one, shared() answers an
// object that runs the class operations.
class QVXAutoTagging {
 public:
  static constexpr const char* kTagHeaderField = "x-quorvane";
  static constexpr const char* kCrossPlatformMarkerField = "x-qvc";
  static constexpr const char* kResponseTagHeaderField = "ios-agent-quorvane";
  static constexpr int32_t kFilteredId = 4;

  virtual ~QVXAutoTagging() = default;

  // The tag of a request the app sends inside `action`; empty when tagging is not allowed, the URL
  // is filtered or the action's tree is full.
  virtual std::string getTagForAction(const std::shared_ptr<QVXAction>& action,
                                      const std::string& url);
  // The tag of a request started now on the calling thread (the core module's header provider).
  virtual std::string getTagHeader();
  // The tag for a URL; empty when the URL is filtered.
  virtual std::string getTagForURL(const std::string& url);

  static std::shared_ptr<QVXAutoTagging> shared();

  // The nine-field tag. Visitor and session id come from `sessionInfo` unless 0; the sequence and
  // the server id always from the current session record (one snapshot per tag). A missing
  // thread id takes the calling thread's.
  static std::string createMobileTag(int64_t parentId, uint32_t requestId,
                                     std::optional<int64_t> threadId,
                                     const QVXSessionIdentificationProtocol* sessionInfo);
  // The tag for a URL under the calling thread's action (or the open automatic action, which the
  // request then joins); none when the URL is filtered. Does not ask the agent behaviour.
  static std::optional<std::string> getTagForURL(const std::string& url, QVXTagOutValues* out,
                                                 std::optional<int64_t> threadId);
  // A tag under `action` for a request without URL (the cookie path); empty when cookies are off.
  static std::string getTagForAction(const std::shared_ptr<QVXAction>& action);
  // "RT_<parent>_<request>", absent values printed "(null)".
  static std::string getTagForResponse(std::optional<int64_t> parentTagId,
                                       std::optional<uint32_t> requestId);
  // Writes a tag (unless the request is marked) and the trace headers into the request.
  static void tagRequest(QVXURLRequestRef request, QVXTagOutValues* out,
                         std::optional<int64_t> threadId);
  // Empties a tag that ends in "," (a request tagged twice).
  static void doubleTagCleanup(QVXURLRequestRef request);
  // Adds or completes "traceparent" and "tracestate" while the event pipeline takes events.
  static void setTraceInfo(platform::NSMutableURLRequest& request);
  // Whether the event pipeline takes events, so that setTraceInfo writes; and setTraceInfo's
  // writing once that was answered true (for callers that ask before they lock the request).
  static bool tracesRequests();
  static void writeTraceInfo(platform::NSMutableURLRequest& request);
  // 4 when a configured URL filter matches anywhere in the text (letter case ignored), else 0.
  static int32_t findUrlFilter(const std::string& url);
  // Percent-encoding of the application id: UTF-8 bytes other than ASCII letters, digits and
  // "-._~" become %XX; none stays none.
  static std::optional<std::string> urlEncode(const std::optional<std::string>& text);

  // The value of the session cookie "qvOvk": "<visitor id>_<session id>-<sequence>_<application
  // id, percent-encoded with "_" as %5F>_m" (the session id alone for a negative sequence); empty
  // when the agent may not set its cookies or without a session.
  static std::string getSessionTag(const QVXSessionInfo* session);
  // "<visitor id>_<session id>"; empty when cookies are off or without a session.
  static std::string getCookieTag(const QVXSessionInfo* session);
  // The reference time of the calling thread's current action, else the current session's start.
  static std::optional<platform::Date> getRealReferenceTimestampFromParentAction();

  // A URL as the log shows it: scheme, host, port and path only (no user, password, query or
  // fragment); text that is no URL is not shown.
  static std::string loggableURL(const std::string& url);
  static std::string loggableURL(const platform::URL& url);
};

namespace qvx_auto_tagging_detail {
// Tests and benchmarks: forget the compiled filter patterns.
void clearFilterCache();
// The filter walk without the cache (each pattern compiled now), for the benchmark's baseline.
int32_t findUrlFilterUncached(const std::string& url);
}  // namespace qvx_auto_tagging_detail

}  // namespace qvx
