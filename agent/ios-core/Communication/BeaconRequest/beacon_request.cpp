/*
 * Spells a request's method and renders a whole request as one line of text. The description takes
 * the method from rawValue(), which also feeds the HTTP request in BeaconConnectionFactory, so the
 * two spellings agree.
 */
#include "agent/ios-core/Communication/BeaconRequest/beacon_request.h"

#include "platform/foundation/values/text.h"

namespace qvx {

std::string_view rawValue(HTTPMethod method) {
  switch (method) {
    case HTTPMethod::GET:
      return "GET";
    case HTTPMethod::POST:
      return "POST";
    case HTTPMethod::DELETE:
      return "DELETE";
    case HTTPMethod::UPDATE:
      return "UPDATE";
  }
  return "GET";
}

std::string BeaconRequest::description() const {
  std::string body = "-";
  if (data) {
    body.assign(data->begin(), data->end());
    // Bytes that are not UTF-8 leave an empty text, which stays distinct from the "-" of an absent
    // body.
    if (!platform::isValidUTF8(body)) body.clear();
  }
  return "BeaconRequest <method: " + std::string(rawValue(method)) + ", data: " + body +
         ", beaconUrl: " + beaconUrl + ", applicationId: " + applicationId + ">";
}

}  // namespace qvx
