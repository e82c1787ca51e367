/*
 * Fills in outgoing requests and words status codes for the log. Preparation sets method and
 * content type first, then branches on the body: none, compressed, or plain when compression
 * fails. Oversized and uncompressible bodies are reported through the monitoring manager found in
 * the globals, and neither stops the request from being prepared.
 */
#include "agent/classic/Quorvane/Communication/qvx_http.h"

#include "agent/classic/Quorvane/Communication/qvx_compression.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_globals.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_self_monitoring_protocol.h"
#include "platform/foundation/values/format.h"

namespace qvx {
namespace {

void report(QVXGlobals& globals, const std::string& name, const std::string& payload) {
  // Without a monitoring manager the event is dropped.
  if (auto monitor = globals.selfMonitoringManager()) monitor->monitoringEventWithName(name, payload);
}

// Gives the length alone, which keeps the body's contents out of the failure report.
std::string describeBytes(const platform::Bytes& bytes) {
  return platform::format("{length = %lu}", static_cast<unsigned long>(bytes.size()));
}

}  // namespace

platform::NSMutableURLRequest& QVXHttp::prepareRequest(
    platform::NSMutableURLRequest& request, const std::optional<std::string>& httpMethod,
    const std::optional<platform::Bytes>& bodyData, const std::optional<std::string>& contentType,
    QVXGlobals* globals) {
  // Holds a reference to the shared instance for the whole call, since globals is just a raw
  // pointer to it.
  std::shared_ptr<QVXGlobals> shared;
  if (globals == nullptr) {
    shared = QVXGlobals::sharedInstance();
    globals = shared.get();
  }
  if (httpMethod) request.setHTTPMethod(*httpMethod);
  if (contentType) request.setValue(*contentType, "Content-Type");
  // This asks whether a body was given, not whether it has bytes: an empty one still goes on to
  // compression.
  if (!bodyData) {
    request.setCachePolicy(platform::NSURLRequestCachePolicy::reloadIgnoringLocalCacheData);
    return request;
  }
  const auto limit = static_cast<unsigned long>(globals->maxBeaconSizeBytes());
  std::optional<platform::NSError> error;
  if (auto compressed = QVXCompression::gzipCompress(*bodyData, &error)) {
    // Set after compression has succeeded, so that the plain fallback below is not labelled as
    // gzip here.
    request.setValue("gzip", "Content-Encoding");
    // The size has to be read before the body is moved into the request. The comparison is strict:
    // with a limit of 1000, a body of 1000 bytes passes quietly and one of 1001 is reported.
    const auto length = static_cast<unsigned long>(compressed->size());
    request.setHTTPBody(std::move(compressed));
    if (length > limit) {
      report(*globals, "SelfMonitoringInfoPostBodySize",
             platform::format("compressed post body has %lu bytes, but maxBeaconSizeBytes is %lu",
                              length, limit));
    }
    return request;
  }
  request.setHTTPBody(*bodyData);
  const std::string reason = error ? error->localizedDescription() : std::string("(null)");
  report(*globals, "SelfMonitoringInfoPostBodyCompressionFailed",
         platform::format("failed to compress post body (size=%lu maxBeaconSizeBytes=%lu) with "
                          "error: %@ and data=%@",
                          static_cast<unsigned long>(bodyData->size()), limit, reason,
                          describeBytes(*bodyData)));
  request.setCachePolicy(platform::NSURLRequestCachePolicy::reloadIgnoringLocalCacheData);
  return request;
}

std::string QVXHttp::localizedStringForStatusCode(int code) {
  switch (code) {
    case 301: return "moved permanently";
    case 302: return "found";
    case 400: return "bad request";
    case 403: return "forbidden";
    case 404: return "not found";
    case 429: return "too many requests";
    case 500: return "internal server error";
    case 503: return "service unavailable";
    default:
      // The bounds must be tested from high to low, as 502 also satisfies the two lower ones. So
      // 502 gives "server error", 418 "client error" and 304 "redirected"; anything under 300 ends
      // as "success".
      if (code >= 500) return "server error";
      if (code >= 400) return "client error";
      if (code >= 300) return "redirected";
      return "success";
  }
}

}  // namespace qvx
