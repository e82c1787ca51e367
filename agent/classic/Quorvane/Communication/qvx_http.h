#pragma once

#include <optional>
#include <string>

#include "platform/foundation/url/url_request.h"

namespace qvx {

class QVXGlobals;

// Preparation of the classic requests.
class QVXHttp {
 public:
  // Sets the method (none: GET stays) and "Content-Type" (replacing). Without a body: cache
  // policy "reload". With one: the gzip form and "Content-Encoding: gzip"; a compressed body over
  // the beacon size limit is reported to self-monitoring and sent all the same; a body that does
  // not compress goes as it is, reported, with cache policy "reload". `globals` null: the shared
  // state.
  static platform::NSMutableURLRequest& prepareRequest(
      platform::NSMutableURLRequest& request, const std::optional<std::string>& httpMethod,
      const std::optional<platform::Bytes>& bodyData,
      const std::optional<std::string>& contentType, QVXGlobals* globals = nullptr);
  // The reason phrase of a status code, as the log lines show it.
  static std::string localizedStringForStatusCode(int code);
};

}  // namespace qvx
