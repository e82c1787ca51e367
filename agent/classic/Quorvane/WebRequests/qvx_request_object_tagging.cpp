/*
 * Applies the tagging operations, which work on request values, to request objects held as a plain
 * Id. Each function casts the object first, and one that is null or of another type is ignored or
 * gives an empty result. The writing functions change a mutable request in place, while the
 * reading ones accept either kind.
 */
#include "agent/classic/Quorvane/WebRequests/qvx_request_object_tagging.h"

#include "platform/foundation/url/url_request_objects.h"

namespace qvx::request_object_tagging {

using platform::NSMutableURLRequest;
using platform::NSMutableURLRequestObject;
using platform::NSURLRequestObject;

namespace {

std::shared_ptr<NSMutableURLRequestObject> asMutable(const platform::Id& request) {
  return std::dynamic_pointer_cast<NSMutableURLRequestObject>(request);
}

// Runs a tagging call on the request's contents: in place for a mutable request, on a read-only
// view of an immutable one (which the call refuses).
template <class F>
void withRequest(const platform::Id& request, F call) {
  // When neither cast matches, `call` does not run, so tagRequest then leaves `out` untouched.
  if (const auto changeable = asMutable(request)) {
    changeable->update([&call](NSMutableURLRequest& value) { call(QVXURLRequestRef(value)); });
  } else if (const auto fixed = std::dynamic_pointer_cast<NSURLRequestObject>(request)) {
    // The local copy must outlive the call, because the reference handed over points to it.
    const NSMutableURLRequest value = fixed->value();
    call(QVXURLRequestRef::immutable(value));
  }
}

}  // namespace

void doubleTagCleanup(const platform::Id& request) {
  withRequest(request, [](QVXURLRequestRef ref) { QVXAutoTagging::doubleTagCleanup(ref); });
}

void tagRequest(const platform::Id& request, QVXTagOutValues* out,
                std::optional<int64_t> threadId) {
  withRequest(request, [out, threadId](QVXURLRequestRef ref) {
    QVXAutoTagging::tagRequest(ref, out, threadId);
  });
}

void setTraceInfo(const platform::Id& request) {
  auto* changeable = dynamic_cast<NSMutableURLRequestObject*>(request.get());
  // Tracing is checked before update(), so a request is not touched at all while tracing is off.
  if (changeable == nullptr || !QVXAutoTagging::tracesRequests()) return;
  changeable->update([](NSMutableURLRequest& value) { QVXAutoTagging::writeTraceInfo(value); });
}

void setTagHeader(const platform::Id& request, const std::optional<std::string>& tag) {
  // An immutable request is skipped without a sign to the caller.
  if (const auto changeable = asMutable(request)) {
    changeable->setValue(tag, QVXAutoTagging::kTagHeaderField);
  }
}

std::optional<std::string> headerValue(const platform::Id& request, const std::string& field) {
  const auto object = std::dynamic_pointer_cast<NSURLRequestObject>(request);
  return object ? object->valueForHTTPHeaderField(field) : std::nullopt;
}

std::string urlText(const platform::Id& request) {
  const auto object = std::dynamic_pointer_cast<NSURLRequestObject>(request);
  // A null object, one that is no request and a request without a URL all end in the same empty
  // text.
  const auto url = object ? object->url() : std::nullopt;
  return url ? url->absoluteString() : std::string();
}

}  // namespace qvx::request_object_tagging
